// Sign-in page: password sign-in (with the one-time code and "remember"), Steam sign-in, and
// the way to the Steam page. The launcher switches to the agreement or the main page itself.
(function () {
  'use strict';

  const byId = (id) => document.getElementById(id);

  function submit(event) {
    event.preventDefault();
    if (MIREL.isBusy('login') || MIREL.isBusy('restore')) return;
    MIREL.clearErrors();
    const username = byId('username');
    const password = byId('password');
    if (!MIREL.requireFilled([username, password], 'login-error', 'Bitte Benutzername und Passwort eingeben.')) return;
    MIREL.send({
      type: 'login',
      username: username.value.trim(),
      password: password.value,
      totp: byId('totp').value.replace(/\s+/g, ''),
      remember: byId('remember').checked,
    });
  }

  function render(event) {
    // The remembered name goes into an empty field once; what the player typed stays.
    if (event && event.type === 'login.memory' && typeof event.username === 'string' && event.username &&
        byId('username').value === '') {
      byId('username').value = event.username;
      if (document.activeElement === byId('username')) byId('password').focus();
    }
    const features = MIREL.state.features;
    const steamRunning = !features || features.steam === true;
    // Only a Steam installation needs to hear that Steam is not running.
    const steamMatters = !features || features.steam === true || features.steamInstalled === true;
    const busy = MIREL.isBusy('login') || MIREL.isBusy('restore');
    byId('login-submit').disabled = busy;
    byId('login-submit').setAttribute('aria-busy', String(MIREL.isBusy('login')));
    byId('login-submit').textContent = MIREL.isBusy('login') ? 'Anmeldung läuft …' : 'Anmelden';
    for (const id of ['username', 'password', 'totp', 'remember']) byId(id).disabled = MIREL.isBusy('restore');
    byId('steam-login').disabled = busy || !steamRunning;
    const hint = byId('steam-hint');
    if (!steamRunning && steamMatters) hint.textContent = 'Steam ist nicht gestartet. Starte Steam, um dich damit anzumelden.';
    else if (features && features.steamName) hint.textContent = 'Steam: angemeldet als ' + features.steamName;
    else hint.textContent = '';
    // A Steam error says more than the hint, and both would not fit the panel.
    hint.hidden = hint.textContent === '' || !byId('steam-error').hidden;
    byId('restore-note').hidden = !MIREL.isBusy('restore');
  }

  MIREL.page({
    screen: 'login',
    title: 'Anmeldung',
    crashDialog: true,
    render,
    errorSlots: {
      login_failed: 'login-error', no_login: 'login-error', restore_failed: 'login-error',
      session_expired: 'login-error', auth_required: 'login-error',
      steam_login_failed: 'steam-error', steam_unavailable: 'steam-error', steam_not_linked: 'steam-error',
    },
    start() {
      byId('login-form').addEventListener('submit', submit);
      byId('steam-login').addEventListener('click', () => {
        MIREL.clearErrors();
        MIREL.send({ type: 'steamLogin' });
      });
      byId('steam-page').addEventListener('click', () => MIREL.navigate('steam'));
    },
  });
})();
