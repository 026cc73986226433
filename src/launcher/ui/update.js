// Update page: one bar over the whole run, the current file, speed and time left; pause,
// resume, cancel (after asking), repair and retry; the notice when the launcher updated itself.
(function () {
  'use strict';

  const byId = (id) => document.getElementById(id);
  const RUNNING = ['manifest', 'download', 'verify', 'stage', 'apply'];
  const STAGE_TEXT = {
    manifest: 'Versionsliste wird geladen …',
    download: 'Dateien werden heruntergeladen …',
    verify: 'Dateien werden geprüft …',
    stage: 'Dateien werden vorbereitet …',
    apply: 'Dateien werden installiert …',
    selfUpdate: 'Der Launcher wird aktualisiert …',
    done: 'Aktualisierung abgeschlossen. Velmora ist auf dem neuesten Stand.',
    error: 'Die Aktualisierung ist fehlgeschlagen.',
    cancelled: 'Die Aktualisierung wurde abgebrochen. Geladene Dateien bleiben erhalten.',
    paused: 'Aktualisierung pausiert.',
  };

  let paused = false;
  let cancelling = false;
  let selfUpdated = false;
  let requested = false;  // start or repair sent, no progress yet
  let lastTotals = { done: 0, total: 0 };  // how far the run got, for an end without numbers

  function phaseOf(progress) {
    if (selfUpdated) return 'selfUpdate';
    if (!progress) return requested ? 'starting' : 'idle';
    if (progress.kind === 'paused') return 'paused';
    if (RUNNING.includes(progress.kind)) return paused ? 'paused' : 'running';
    if (['done', 'error', 'cancelled'].includes(progress.kind)) return progress.kind;
    return 'running';
  }

  function totals(progress) {
    if (!progress) return { done: 0, total: 0 };
    let result = { done: progress.bytesDone || 0, total: progress.bytesTotal || 0 };
    if (progress.runBytesTotal > 0) result = { done: progress.runBytesDone || 0, total: progress.runBytesTotal };
    if (result.total > 0) lastTotals = result;
    else if (progress.kind === 'error' || progress.kind === 'cancelled') result = lastTotals;
    return result;
  }

  function onEvent(event) {
    if (event.type === 'progress') {
      requested = false;
      // A run that replaced the launcher ends in a restart, whatever comes after it.
      if (event.kind === 'selfUpdate') selfUpdated = true;
      if (event.kind === 'manifest') { MIREL.clearErrors('update-error'); MIREL.state.hint = null; }
      if (['done', 'error', 'cancelled'].includes(event.kind)) { paused = false; cancelling = false; }
      if (event.kind === 'paused') paused = true;
    }
    if (event.type === 'update.control') {
      if (event.action === 'pause') paused = true;
      if (event.action === 'resume') paused = false;
      if (event.action === 'cancel') cancelling = true;
    }
    if (event.type === 'error') requested = false;
  }

  function render(event) {
    onEvent(event);
    const progress = MIREL.state.progress;
    const phase = phaseOf(progress);
    const active = phase === 'running' || phase === 'paused';

    let text = 'Bereit. Starte die Aktualisierung, um Velmora auf den neuesten Stand zu bringen.';
    if (phase === 'starting') text = 'Aktualisierung wird gestartet …';
    else if (cancelling && active) text = 'Wird abgebrochen …';
    else if (phase === 'paused') text = STAGE_TEXT.paused;
    else if (progress) text = STAGE_TEXT[progress.kind] || STAGE_TEXT.download;
    if (phase === 'error' && progress.message) text += ' ' + progress.message;
    byId('update-state').textContent = text;
    // What to do about it, from the launcher once the run has ended.
    const hint = MIREL.state.hint;
    byId('update-hint').hidden = !(phase === 'error' && hint && hint.text);
    byId('update-hint').textContent = phase === 'error' && hint && hint.text ? hint.text : '';

    const notice = byId('self-update');
    notice.hidden = !selfUpdated;
    notice.textContent = !selfUpdated ? '' : progress && progress.kind === 'selfUpdate' && progress.message
      ? progress.message : 'Launcher wurde aktualisiert und startet neu …';

    const { done, total } = totals(progress);
    const finished = phase === 'done' || phase === 'selfUpdate';
    const percent = finished ? 100 : total > 0 ? Math.min(100, Math.floor((done / total) * 100)) : 0;
    byId('progress-fill').style.width = percent + '%';
    byId('progress').setAttribute('aria-valuenow', String(percent));
    byId('progress').classList.toggle('paused', phase === 'paused');
    byId('progress').classList.toggle('failed', phase === 'error' || phase === 'cancelled');
    byId('progress').classList.toggle('indeterminate', (phase === 'running' || phase === 'starting') && total === 0);
    byId('progress-percent').textContent = percent + ' %';
    byId('progress-bytes').textContent = total > 0 ? MIREL.formatBytes(done) + ' von ' + MIREL.formatBytes(total) : '';

    const showsFile = progress && ['download', 'verify', 'stage', 'apply'].includes(progress.kind) && active;
    // The release path; a launcher that sends none leaves the dash (its message is a URL).
    byId('current-file').textContent = showsFile && progress.file ? progress.file : '–';
    const measuring = phase === 'running' ? 'wird ermittelt …' : '–';
    byId('speed').textContent = phase === 'running' ? MIREL.formatSpeed(progress.speedBps) || measuring : '–';
    byId('eta').textContent = phase === 'running'
      ? (progress.etaSeconds > 0 ? 'noch ' + MIREL.formatDuration(progress.etaSeconds) : measuring) : '–';

    const pause = byId('pause');
    pause.hidden = !active;
    pause.textContent = phase === 'paused' ? 'Fortsetzen' : 'Pausieren';
    pause.disabled = cancelling;
    byId('cancel').hidden = !active;
    byId('cancel').disabled = cancelling;
    const idle = !active && phase !== 'starting' && !selfUpdated;
    byId('start').hidden = !idle;
    byId('start').textContent = phase === 'error' || phase === 'cancelled' ? 'Erneut versuchen' : 'Aktualisierung starten';
    byId('repair').hidden = !idle;
    byId('back').hidden = !idle;
  }

  function send(type) {
    MIREL.clearErrors();
    MIREL.send({ type });
  }

  function start(repair) {
    requested = true;
    paused = false;
    lastTotals = { done: 0, total: 0 };
    cancelling = false;
    MIREL.state.progress = null;
    send(repair ? 'repair' : 'update.start');
    render({ type: 'local' });
  }

  MIREL.page({
    screen: 'update',
    title: 'Aktualisierung',
    render,
    errorSlots: {
      update_failed: 'update-error', no_channel: 'update-error', no_channel_key: 'update-error',
      restart_failed: 'update-error', failed: 'update-error',
    },
    start() {
      byId('pause').addEventListener('click', () => {
        send(byId('pause').textContent === 'Fortsetzen' ? 'update.resume' : 'update.pause');
      });
      byId('cancel').addEventListener('click', () => MIREL.openDialog('cancel-dialog'));
      byId('cancel-keep').addEventListener('click', () => MIREL.closeDialog('cancel-dialog'));
      byId('cancel-confirm').addEventListener('click', () => {
        MIREL.closeDialog('cancel-dialog');
        send('update.cancel');
      });
      byId('start').addEventListener('click', () => start(false));
      byId('repair').addEventListener('click', () => start(true));
      byId('back').addEventListener('click', () => MIREL.navigate('main'));
    },
  });
})();
