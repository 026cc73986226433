// Main page: the worlds of the account, play, update and repair, and the way to settings,
// Steam and sign-out. While the game runs the page says so; starting it again stays possible.
(function () {
  'use strict';

  const byId = (id) => document.getElementById(id);
  let waitingForLauncher = false;  // a command was sent whose answer has not come yet

  function kindLabel(kind) {
    return kind === 'test' ? 'Test' : 'Live';
  }

  function renderWorlds() {
    const servers = MIREL.state.servers;
    const items = servers && Array.isArray(servers.items) ? servers.items : [];
    const list = byId('world-list');
    list.textContent = '';
    const status = MIREL.state.status;
    const testAllowed = !!(status && status.canUseTestChannel === true);
    for (const world of items) {
      if (!world || typeof world.name !== 'string') continue;
      const button = MIREL.element('button', { type: 'button', class: 'button world',
                                               'aria-pressed': String(world.name === servers.selected) }, [
        MIREL.element('span', {}, [
          MIREL.element('span', { class: 'world-name', text: world.name }),
          MIREL.element('span', { class: 'world-description', text: world.description || world.address || '' }),
        ]),
        MIREL.element('span', { class: 'badge ' + (world.kind === 'test' ? 'test' : 'live'), text: kindLabel(world.kind) }),
      ]);
      if (world.kind === 'test' && !testAllowed) {
        button.disabled = true;
        button.title = 'Test-Kanal ist für dieses Konto nicht freigeschaltet.';
      }
      button.addEventListener('click', () => {
        MIREL.clearErrors('world-error');
        MIREL.send({ type: 'server.select', server: world.name });
      });
      list.appendChild(MIREL.element('li', {}, [button]));
    }
    byId('worlds-empty').hidden = items.length > 0 || !servers;
  }

  function renderPlay() {
    const status = MIREL.state.status;
    const servers = MIREL.state.servers;
    const username = status && status.username ? status.username : '';
    // "zurück" only for whom this machine remembers from before this start.
    const memory = MIREL.state.memory;
    const known = !!(memory && username && typeof memory.username === 'string' &&
                     memory.username.toLowerCase() === username.toLowerCase());
    byId('welcome').textContent = !username ? 'Willkommen in Velmora'
      : (known ? 'Willkommen zurück, ' : 'Willkommen, ') + username;
    const notKept = byId('remember-note');
    notKept.hidden = !(memory && memory.rememberFailed === true);
    const playing = !!(status && status.phase === 'playing');
    byId('playing-note').hidden = !playing;
    const channel = status && status.channel === 'test' ? 'Test' : 'Live';
    const world = servers && servers.selected ? servers.selected : '';
    byId('play-summary').textContent = (world ? 'Welt ' + world + ' · ' : '') + 'Kanal ' + channel;
    // A fresh installation is installed first: the button says so, with size and folder.
    const check = MIREL.state.check;
    const fresh = !!(check && check.state === 'install');
    byId('play').textContent = playing ? 'Läuft …' : fresh ? 'Installieren' : 'Spielen';
    const installNote = byId('install-note');
    installNote.hidden = !fresh || playing;
    installNote.textContent = fresh
      ? 'Download ' + MIREL.formatBytes(check.bytes || 0) + ' · Ordner ' + (check.installDir || '–') : '';
    const updating = updateRunning();
    for (const id of ['play', 'update-start', 'repair']) byId(id).disabled = waitingForLauncher || updating || playing;
    byId('play').setAttribute('aria-busy', String(waitingForLauncher));
  }

  function updateRunning() {
    const progress = MIREL.state.progress;
    return !!(progress && ['manifest', 'download', 'verify', 'stage', 'apply', 'paused'].includes(progress.kind));
  }

  function renderUpdateStrip() {
    const progress = MIREL.state.progress;
    const strip = byId('update-strip');
    const check = MIREL.state.check;
    const available = !!(check && check.state === 'available');
    strip.hidden = !updateRunning() && !available;
    if (strip.hidden) return;
    byId('update-details').textContent = updateRunning() ? 'Details' : 'Aktualisieren';
    if (!updateRunning()) {
      byId('update-strip-text').textContent = 'Update verfügbar: ' + MIREL.formatBytes(check.bytes || 0);
      return;
    }
    const done = progress.runBytesTotal > 0 ? progress.runBytesDone : progress.bytesDone;
    const total = progress.runBytesTotal > 0 ? progress.runBytesTotal : progress.bytesTotal;
    byId('update-strip-text').textContent = progress.kind === 'paused' ? 'Aktualisierung pausiert'
      : 'Aktualisierung läuft' + (total > 0 ? ': ' + Math.floor((done / total) * 100) + ' %' : ' …');
  }

  function render(event) {
    if (event.type === 'status' || event.type === 'error') waitingForLauncher = false;
    // After a run the check's answer is out of date until the launcher sends a new one.
    if (event.type === 'progress' && event.kind === 'done' && MIREL.state.check) MIREL.state.check = null;
    renderWorlds();
    renderPlay();
    renderUpdateStrip();
  }

  function command(type) {
    MIREL.clearErrors();
    waitingForLauncher = true;
    MIREL.send({ type });
    renderPlay();
  }

  MIREL.page({
    screen: 'main',
    title: 'Übersicht',
    crashDialog: true,
    render,
    errorSlots: {
      server_unknown: 'world-error', channel_denied: 'world-error',
      no_server: 'play-error', no_client: 'play-error', play_failed: 'play-error', session_expired: 'play-error',
      auth_required: 'play-error', no_channel: 'play-error', no_channel_key: 'play-error',
      update_failed: 'play-error', restart_failed: 'play-error',
    },
    start() {
      byId('play').addEventListener('click', () => command('play'));
      byId('update-start').addEventListener('click', () => command('update.start'));
      byId('repair').addEventListener('click', () => command('repair'));
      byId('update-details').addEventListener('click', () => {
        if (updateRunning()) MIREL.navigate('update');
        else command('update.start');
      });
      byId('nav-settings').addEventListener('click', () => MIREL.navigate('settings'));
      byId('nav-steam').addEventListener('click', () => MIREL.navigate('steam'));
      byId('logout').addEventListener('click', () => MIREL.send({ type: 'logout' }));
    },
  });
})();
