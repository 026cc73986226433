// Update page: one bar over the whole run, file, speed and time left; pause and resume;
// cancel after asking (Escape keeps going); retry and repair; errors; the self-update notice.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LauncherPage, launchBrowser } from './support/harness.mjs';
import * as ev from './support/fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function openUpdate(...extra) {
  const ui = await LauncherPage.open(browser, 'update');
  await ui.dispatch(...ev.readyAnswer('update'), ...extra);
  await ui.forgetSent();
  return ui;
}

const downloading = ev.progress('download', {
  bytesDone: 3_200_000, bytesTotal: 8_000_000, file: 'client/data/welt-vodez.pak',
  message: 'http://127.0.0.1:8080/live/objects/9c4e0d1f2a3b4c5d6e7f8091a2b3c4d5e6f708192a3b4c5d6e7f8091a2b3c4d5',
  speedBps: 7_800_000, etaSeconds: 214, runBytesDone: 1_240_000_000, runBytesTotal: 2_910_000_000,
});

describe('update page', () => {
  test('shows the whole run, the file, speed and time left', async () => {
    const ui = await openUpdate(downloading);
    assert.equal(await ui.at('progress-percent').textContent(), '42 %');
    assert.equal(await ui.at('progress').getAttribute('aria-valuenow'), '42');
    assert.equal(await ui.at('progress-bytes').textContent(), '1,24 GB von 2,91 GB');
    assert.equal(await ui.at('current-file').textContent(), 'client/data/welt-vodez.pak', 'the file, never its object URL');
    assert.equal(await ui.at('speed').textContent(), '7,80 MB/s');
    assert.equal(await ui.at('eta').textContent(), 'noch 3 Min. 34 Sek.');
    await ui.shot('update-running');
    // speed and time are not known yet at the start of a run
    await ui.dispatch(ev.progress('download', { runBytesDone: 0, runBytesTotal: 500, message: 'a.pak' }));
    assert.equal(await ui.at('speed').textContent(), 'wird ermittelt …');
    assert.equal(await ui.at('eta').textContent(), 'wird ermittelt …');
    // the demo event carries no run totals: the bar follows its own bytes
    await ui.dispatch({ type: 'progress', kind: 'download', bytesDone: 38, bytesTotal: 61, message: 'client/mirel.exe', speedBps: 7800000.0, etaSeconds: 3.0 });
    assert.equal(await ui.at('progress-percent').textContent(), '62 %');
    ui.assertClean();
    await ui.close();
  });

  test('pause and resume follow what the launcher confirms', async () => {
    const ui = await openUpdate(downloading);
    await ui.page.getByRole('button', { name: 'Pausieren' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'update.pause' }]);
    await ui.dispatch({ type: 'update.control', action: 'pause' });
    assert.equal(await ui.at('pause').textContent(), 'Fortsetzen');
    assert.equal(await ui.at('update-state').textContent(), 'Aktualisierung pausiert.');
    assert.equal(await ui.at('speed').textContent(), '–');
    await ui.shot('update-paused');
    await ui.page.getByRole('button', { name: 'Fortsetzen' }).click();
    assert.deepEqual((await ui.sent()).at(-1), { type: 'update.resume' });
    await ui.dispatch({ type: 'update.control', action: 'resume' }, downloading);
    assert.equal(await ui.at('pause').textContent(), 'Pausieren');
    await ui.close();
  });

  test('cancel asks first; Escape keeps the update going; confirmed it cancels', async () => {
    const ui = await openUpdate(downloading);
    await ui.page.getByRole('button', { name: 'Abbrechen' }).click();
    assert.ok(await ui.at('cancel-dialog').isVisible());
    assert.equal(await ui.page.evaluate(() => document.activeElement.id), 'cancel-keep');
    await ui.shot('update-cancel-question');
    await ui.page.keyboard.press('Escape');
    assert.ok(await ui.at('cancel-dialog').isHidden());
    assert.equal(await ui.page.evaluate(() => document.activeElement.id), 'cancel');
    assert.deepEqual(await ui.sent(), []);
    await ui.page.keyboard.press('Enter');  // the focused "Abbrechen" opens the question again
    await ui.page.getByRole('dialog').getByRole('button', { name: 'Abbrechen' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'update.cancel' }]);
    await ui.dispatch({ type: 'update.control', action: 'cancel' });
    assert.equal(await ui.at('update-state').textContent(), 'Wird abgebrochen …');
    assert.ok(await ui.at('pause').isDisabled());
    assert.ok(await ui.at('cancel').isDisabled());
    await ui.dispatch(ev.progress('cancelled', { message: 'Abgebrochen' }));
    assert.ok(await ui.at('pause').isHidden());
    await ui.forgetSent();
    await ui.page.getByRole('button', { name: 'Erneut versuchen' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'update.start' }]);
    assert.equal(await ui.at('update-state').textContent(), 'Aktualisierung wird gestartet …');
    await ui.close();
  });

  test('a failed run explains itself and offers retry, repair and the way back', async () => {
    const ui = await openUpdate(downloading);
    await ui.dispatch(ev.error('update_failed', 'Prüfsumme stimmt nicht: client/mirel.exe'),
                      ev.progress('error', { message: 'Prüfsumme stimmt nicht: client/mirel.exe' }));
    assert.equal(await ui.at('update-error').textContent(), 'Prüfsumme stimmt nicht: client/mirel.exe');
    assert.match(await ui.at('update-state').textContent(), /fehlgeschlagen/);
    assert.equal(await ui.at('progress-percent').textContent(), '42 %', 'the bar keeps how far the run got');
    await ui.dispatch({ type: 'update.hint', code: 'hash_mismatch',
                        text: 'Eine Datei kam beschädigt an. Versuche es erneut; schon Geladenes bleibt erhalten.' });
    assert.equal(await ui.at('update-hint').textContent(),
                 'Eine Datei kam beschädigt an. Versuche es erneut; schon Geladenes bleibt erhalten.', 'what to do');
    await ui.shot('update-failed');
    await ui.page.getByRole('button', { name: 'Dateien reparieren' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'repair' }]);
    assert.ok(await ui.at('update-error').isHidden());
    await ui.dispatch(ev.progress('manifest', { message: 'release.json' }));
    assert.ok(await ui.at('update-hint').isHidden(), 'a new run drops the old advice');
    await ui.dispatch(ev.progress('done'));
    assert.equal(await ui.at('progress-percent').textContent(), '100 %');
    await ui.forgetSent();
    await ui.page.getByRole('button', { name: 'Zurück' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'navigate', page: 'main' }]);
    await ui.close();
  });

  test('a replayed key error after a reload is shown, and start is offered', async () => {
    const ui = await openUpdate(ev.progress('error', { message: 'Kanal-Schlüssel fehlt' }),
                                ev.error('no_channel_key', 'Der Schlüssel des Update-Kanals fehlt (publicKeyHex in launcher-defaults.json). Bitte den Launcher neu von der Download-Seite laden.'));
    assert.match(await ui.at('update-error').textContent(), /Schlüssel des Update-Kanals fehlt/);
    assert.ok(await ui.at('start').isVisible());
    await ui.close();
  });

  test('after a self-update the page says the launcher restarts and offers nothing else', async () => {
    const ui = await openUpdate(downloading, {
      type: 'progress', kind: 'selfUpdate', bytesDone: 0, bytesTotal: 0,
      message: 'Launcher wurde aktualisiert und startet neu …', speedBps: 0, etaSeconds: 0,
    });
    assert.equal(await ui.at('self-update').textContent(), 'Launcher wurde aktualisiert und startet neu …');
    for (const id of ['pause', 'cancel', 'start', 'repair', 'back']) assert.ok(await ui.at(id).isHidden(), id);
    await ui.shot('update-self-update');
    await ui.dispatch(ev.error('restart_failed', 'Der Launcher wurde aktualisiert. Bitte neu starten.'));
    assert.equal(await ui.at('update-error').textContent(), 'Der Launcher wurde aktualisiert. Bitte neu starten.');
    await ui.close();
  });
});
