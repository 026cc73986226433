// Agreement page: the text the account service sent, the player's consent, and the way out
// (sign-out). The launcher moves on to the main page once the consent is recorded.
(function () {
  'use strict';

  const byId = (id) => document.getElementById(id);
  let version = '';
  let textLoaded = false;
  let accepting = false;

  function showText(event) {
    if (typeof event.error === 'string') {
      textLoaded = false;
      byId('nda-text').textContent = '';
      // The failure's code when the launcher sends one (older ones did not).
      const code = typeof event.code === 'string' && event.code ? event.code : 'nda_text';
      MIREL.showMessage('nda-load-error', 'Die Vereinbarung konnte nicht geladen werden: ' + event.error, code);
      byId('nda-retry').hidden = false;
      return;
    }
    textLoaded = true;
    version = typeof event.version === 'string' ? event.version : '';
    if (event.title) byId('nda-title').textContent = event.title;
    byId('nda-version').textContent = version ? 'Fassung ' + version + '.' : '';
    byId('nda-text').textContent = typeof event.text === 'string' ? event.text : '';
    byId('nda-text').setAttribute('aria-busy', 'false');
    MIREL.clearErrors('nda-load-error');
    byId('nda-retry').hidden = true;
  }

  function render(event) {
    if (event.type === 'nda.text') showText(event);
    if (event.type === 'servers' && event.nda && !textLoaded) {
      if (event.nda.title) byId('nda-title').textContent = event.nda.title;
      if (event.nda.version) version = event.nda.version;
    }
    if (event.type === 'status' || event.type === 'error') accepting = false;
    const accept = byId('nda-accept');
    accept.disabled = !textLoaded || accepting;
    accept.setAttribute('aria-busy', String(accepting));
  }

  function submit(event) {
    event.preventDefault();
    MIREL.clearErrors('nda-error');
    if (!byId('nda-agree').checked) {
      MIREL.showMessage('nda-error', 'Bitte bestätige zuerst, dass du die Vereinbarung gelesen hast.', 'local');
      return;
    }
    if (!textLoaded || accepting) return;
    accepting = true;
    MIREL.send({ type: 'nda.accept', version });
    render({ type: 'local' });
  }

  MIREL.page({
    screen: 'login',
    title: 'Vereinbarung',
    render,
    errorSlots: { nda_failed: 'nda-error' },
    start() {
      byId('nda-form').addEventListener('submit', submit);
      byId('nda-agree').addEventListener('change', () => render({ type: 'local' }));
      byId('nda-decline').addEventListener('click', () => MIREL.send({ type: 'logout' }));
      // "ready" asks the launcher for the text again.
      byId('nda-retry').addEventListener('click', () => {
        MIREL.clearErrors('nda-load-error');
        byId('nda-text').textContent = 'Die Vereinbarung wird geladen …';
        byId('nda-retry').hidden = true;
        MIREL.send({ type: 'ready' });
      });
    },
  });
})();
