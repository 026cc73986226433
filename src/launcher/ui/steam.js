// Steam page: sign in with Steam, link a password account with Steam (which signs in too),
// and the request to undo a link. Reached from the sign-in page and from the main page.
(function () {
  'use strict';

  const byId = (id) => document.getElementById(id);

  function submitLink(event) {
    event.preventDefault();
    if (MIREL.isBusy('login')) return;
    MIREL.clearErrors();
    const username = byId('link-username');
    const password = byId('link-password');
    const text = 'Bitte Benutzername und Passwort deines Velmora-Kontos eingeben.';
    if (!MIREL.requireFilled([username, password], 'link-error', text)) return;
    MIREL.send({ type: 'steamLink', username: username.value.trim(), password: password.value,
                 totp: byId('link-totp').value.replace(/\s+/g, '') });
  }

  function render() {
    const features = MIREL.state.features;
    const settings = MIREL.state.settings;
    const signedIn = MIREL.signedIn();
    const busy = MIREL.isBusy('login');
    let text = 'Steam wird gesucht …';
    if (features && features.steam === true) {
      text = features.steamName ? 'Steam läuft. Angemeldet als ' + features.steamName + '.' : 'Steam läuft.';
    } else if (features) {
      text = 'Steam ist nicht gestartet. Starte Steam und öffne den Launcher erneut.';
    }
    byId('steam-state').textContent = text;
    const linked = !!(signedIn && settings && settings.steamLinked === true);
    byId('linked-note').hidden = !linked;
    byId('steam-unlink').hidden = !linked;
    byId('steam-login').hidden = signedIn;
    byId('steam-login').disabled = busy || !!(features && features.steam !== true);
    byId('steam-login').setAttribute('aria-busy', String(busy));
    byId('link-submit').disabled = busy;
    byId('link-submit').setAttribute('aria-busy', String(busy));
    byId('link-submit').textContent = busy ? 'Bitte warten …' : 'Verknüpfen und anmelden';
  }

  MIREL.page({
    screen: 'steam',
    title: 'Steam',
    render,
    errorSlots: {
      steam_login_failed: 'steam-error', steam_unavailable: 'steam-error', steam_standin: 'steam-error',
      steam_not_linked: 'link-error', steam_link_failed: 'link-error', login_failed: 'link-error',
    },
    start() {
      byId('link-form').addEventListener('submit', submitLink);
      byId('steam-login').addEventListener('click', () => {
        MIREL.clearErrors();
        MIREL.send({ type: 'steamLogin' });
      });
      byId('steam-unlink').addEventListener('click', () => {
        MIREL.clearErrors();
        MIREL.send({ type: 'steamUnlink' });
      });
      byId('back').addEventListener('click', () => MIREL.navigate(MIREL.signedIn() ? 'main' : 'login'));
    },
  });
})();
