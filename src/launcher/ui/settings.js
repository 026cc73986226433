// Settings page: install folder, language, world, update channel and download limit (saved
// together with "Speichern"), and the crash-report consent and pending reports (sent at once).
(function () {
  'use strict';

  const byId = (id) => document.getElementById(id);
  const BYTES_PER_MB = 1000000;
  const MAX_MB_PER_SECOND = 100000;
  let loaded = null;       // the last "settings" event: what the form was filled from
  let loadedWorld = '';
  let saving = false;

  function formatMegabytes(bytesPerSecond) {
    const value = bytesPerSecond / BYTES_PER_MB;
    return MIREL.decimal(value, 2).replace(/,?0+$/, '');
  }

  // The limit as the player typed it, in bytes per second; null when it is not a number.
  function parseLimit() {
    if (byId('bandwidth-unlimited').checked) return 0;
    const text = byId('bandwidth').value.trim().replace(',', '.');
    if (!/^\d+(\.\d+)?$/.test(text)) return null;
    const megabytes = Number(text);
    if (!(megabytes > 0) || megabytes > MAX_MB_PER_SECOND) return null;
    return Math.max(1, Math.round(megabytes * BYTES_PER_MB));
  }

  function fillForm(settings) {
    loaded = settings;
    byId('install-dir').value = settings.installDir || '';
    const language = byId('language');
    if (settings.language && !Array.from(language.options).some((option) => option.value === settings.language)) {
      language.appendChild(MIREL.element('option', { value: settings.language, text: settings.language }));
    }
    language.value = settings.language || 'de';
    byId(settings.channel === 'test' ? 'channel-test' : 'channel-live').checked = true;
    const unlimited = !(settings.bandwidth > 0);
    byId('bandwidth-unlimited').checked = unlimited;
    byId('bandwidth').value = unlimited ? '' : formatMegabytes(settings.bandwidth);
    byId('bandwidth').disabled = unlimited;
    byId('bandwidth').setAttribute('aria-invalid', 'false');
  }

  function fillWorlds(servers) {
    const select = byId('world');
    select.textContent = '';
    const items = Array.isArray(servers.items) ? servers.items : [];
    for (const world of items) {
      if (!world || typeof world.name !== 'string') continue;
      const label = world.name + (world.kind === 'test' ? ' (Test)' : '') + (world.description ? ' – ' + world.description : '');
      select.appendChild(MIREL.element('option', { value: world.name, 'data-kind': world.kind === 'test' ? 'test' : 'live', text: label }));
    }
    if (!items.length) select.appendChild(MIREL.element('option', { value: '', text: 'Keine Welt freigegeben' }));
    select.value = servers.selected || '';
    select.disabled = items.length === 0;
    loadedWorld = servers.selected || '';
  }

  function fillCrashes(pending) {
    const consent = ['always', 'never'].includes(pending.consent) ? pending.consent : 'ask';
    byId('consent-' + consent).checked = true;
    const reports = Array.isArray(pending.reports) ? pending.reports : [];
    const list = byId('report-list');
    list.textContent = '';
    for (const report of reports) {
      if (!report || typeof report !== 'object') continue;
      const send = MIREL.element('button', { type: 'button', class: 'button', text: 'Senden' });
      const discard = MIREL.element('button', { type: 'button', class: 'button quiet', text: 'Verwerfen' });
      const description = MIREL.describeCrash(report);
      send.setAttribute('aria-label', 'Bericht senden: ' + description);
      discard.setAttribute('aria-label', 'Bericht verwerfen: ' + description);
      send.addEventListener('click', () => {
        MIREL.state.uploadResults = [];
        MIREL.send({ type: 'crash.upload', dir: String(report.dir || ''),
                     includeAccount: byId('reports-include-account').checked, consent: '' });
      });
      discard.addEventListener('click', () => MIREL.send({ type: 'crash.dismiss', dir: String(report.dir || '') }));
      list.appendChild(MIREL.element('li', {}, [MIREL.element('span', { text: description }), send, discard]));
    }
    byId('reports').hidden = reports.length === 0 && MIREL.state.uploadResults.length === 0;
  }

  function renderResults() {
    const lines = MIREL.state.uploadResults.map(MIREL.describeUpload);
    byId('report-results').textContent = lines.join(' ');
    byId('report-results').hidden = lines.length === 0;
    if (lines.length) byId('reports').hidden = false;
  }

  function channelChoice() {
    return byId('channel-test').checked ? 'test' : 'live';
  }

  function save(event) {
    event.preventDefault();
    MIREL.clearErrors();
    byId('save-note').textContent = '';
    const installDir = byId('install-dir').value.trim();
    if (!installDir) {
      MIREL.showMessage('install-dir-error', 'Bitte einen Installationsordner angeben.', 'local');
      byId('install-dir').focus();
      return;
    }
    const limit = parseLimit();
    byId('bandwidth').setAttribute('aria-invalid', String(limit === null));
    if (limit === null) {
      MIREL.showMessage('bandwidth-error', 'Bitte eine Zahl größer als 0 eingeben, zum Beispiel 2,5 – oder „unbegrenzt“ wählen.', 'local');
      byId('bandwidth').focus();
      return;
    }
    const world = byId('world').value;
    if (world && world !== loadedWorld) MIREL.send({ type: 'server.select', server: world });
    const message = { type: 'settings.set' };
    if (!loaded || installDir !== loaded.installDir) message.installDir = installDir;
    if (!loaded || byId('language').value !== loaded.language) message.language = byId('language').value;
    if (!loaded || channelChoice() !== loaded.channel) message.channel = channelChoice();
    // Unchanged text keeps the exact stored number, which the two-decimal display may round.
    const shownBefore = loaded && loaded.bandwidth > 0 ? formatMegabytes(loaded.bandwidth) : '';
    const unchanged = loaded && ((limit === 0 && !(loaded.bandwidth > 0)) ||
                                 (loaded.bandwidth > 0 && byId('bandwidth').value.trim() === shownBefore));
    message.bandwidth = unchanged ? loaded.bandwidth : limit;
    saving = true;
    MIREL.send(message);
  }

  function render(event) {
    const status = MIREL.state.status;
    const settings = MIREL.state.settings;
    const testAllowed = !!((status && status.canUseTestChannel === true) ||
                           (settings && settings.canUseTestChannel === true));
    if (event.type === 'settings') {
      fillForm(event);
      if (saving) { saving = false; byId('save-note').textContent = 'Einstellungen gespeichert.'; }
    }
    if (event.type === 'error') saving = false;
    if (event.type === 'servers') fillWorlds(event);
    if (event.type === 'crash.pending') fillCrashes(event);
    if (event.type === 'crash.uploadResult') renderResults();
    // A settings event without the field comes from a launcher that always had the channel.
    const testConfigured = !settings || settings.testChannelConfigured !== false;
    byId('channel-test').disabled = (!testAllowed || !testConfigured) && channelChoice() !== 'test';
    const hint = byId('channel-hint');
    hint.hidden = testAllowed && testConfigured;
    hint.textContent = !testAllowed ? 'Der Test-Kanal ist für dieses Konto nicht freigeschaltet.'
      : 'Der Test-Kanal ist auf diesem Rechner nicht eingerichtet.';
  }

  MIREL.page({
    screen: 'settings',
    title: 'Einstellungen',
    render,
    errorSlots: {
      channel_denied: 'channel-error', server_unknown: 'world-error', log_folder: 'error-general',
      settings_not_saved: 'error-general',
    },
    start() {
      byId('settings-form').addEventListener('submit', save);
      byId('bandwidth-unlimited').addEventListener('change', () => {
        const unlimited = byId('bandwidth-unlimited').checked;
        byId('bandwidth').disabled = unlimited;
        if (!unlimited) byId('bandwidth').focus();
      });
      byId('world').addEventListener('change', () => {
        const option = byId('world').selectedOptions[0];
        if (option) byId(option.dataset.kind === 'test' ? 'channel-test' : 'channel-live').checked = true;
      });
      for (const radio of document.querySelectorAll('input[name="consent"]')) {
        radio.addEventListener('change', () => MIREL.send({ type: 'crash.consent', consent: radio.value }));
      }
      byId('reload').addEventListener('click', () => {
        MIREL.clearErrors();
        byId('save-note').textContent = '';
        MIREL.send({ type: 'settings.get' });
      });
      byId('back').addEventListener('click', () => MIREL.navigate('main'));
      byId('open-log').addEventListener('click', () => {
        MIREL.clearErrors();
        MIREL.send({ type: 'log.openFolder' });
      });
      byId('logout').addEventListener('click', () => MIREL.send({ type: 'logout' }));
    },
  });
})();
