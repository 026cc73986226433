// Main page: worlds, play and its errors, update and repair, the running-update strip, and
// the way to settings, Steam and sign-out.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LauncherPage, launchBrowser } from './support/harness.mjs';
import * as ev from './support/fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function openMain(...extra) {
  const ui = await LauncherPage.open(browser, 'main');
  await ui.dispatch(...ev.readyAnswer('main'), ...extra);
  await ui.forgetSent();
  return ui;
}

describe('main page', () => {
  test('lists the worlds, marks the chosen one, and selects another', async () => {
    const ui = await openMain();
    assert.equal(await ui.at('welcome').textContent(), 'Willkommen, Sturmfalke', 'a first sign-in here');
    const worlds = ui.page.locator('.world');
    assert.equal(await worlds.count(), 2);
    assert.equal(await worlds.nth(0).getAttribute('aria-pressed'), 'true');
    assert.equal(await ui.at('play-summary').textContent(), 'Welt Vodez · Kanal Live');
    await ui.shot('main');
    await worlds.nth(1).click();
    assert.deepEqual(await ui.sent(), [{ type: 'server.select', server: 'Vodez-Test' }]);
    await ui.dispatch(ev.error('server_unknown', 'Unbekannter Spielserver.'));
    assert.equal(await ui.at('world-error').textContent(), 'Unbekannter Spielserver.');
    await ui.dispatch(ev.status('main', { channel: 'test' }), ev.servers({ selected: 'Vodez-Test' }));
    assert.equal(await ui.page.locator('.world').nth(1).getAttribute('aria-pressed'), 'true');
    assert.equal(await ui.at('play-summary').textContent(), 'Welt Vodez-Test · Kanal Test');
    ui.assertClean();
    await ui.close();
  });

  test('a test world is closed to an account without test permission', async () => {
    const ui = await openMain(ev.status('main', { canUseTestChannel: false }), ev.servers());
    assert.ok(await ui.page.locator('.world').nth(1).isDisabled());
    await ui.close();
  });

  test('play waits for the launcher, and its errors appear beside the button', async () => {
    const ui = await openMain();
    await ui.page.getByRole('button', { name: 'Spielen' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'play' }]);
    assert.ok(await ui.at('play').isDisabled());
    assert.ok(await ui.at('update-start').isDisabled());
    await ui.dispatch(ev.status('update'), ev.error('no_client', 'Client-Start nicht konfiguriert.'), ev.status('main'));
    assert.ok(await ui.at('play').isEnabled());
    assert.equal(await ui.at('play-error').textContent(), 'Client-Start nicht konfiguriert.');
    await ui.shot('main-play-error');
    // the game started: the page says so and offers no second start until it has ended
    await ui.page.getByRole('button', { name: 'Spielen' }).click();
    assert.ok(await ui.at('play-error').isHidden());
    await ui.dispatch(ev.status('playing'));
    assert.ok(await ui.at('playing-note').isVisible());
    assert.ok(await ui.at('play').isDisabled());
    assert.equal(await ui.at('play').textContent(), 'Läuft …');
    await ui.shot('main-playing');
    await ui.dispatch(ev.status('main'));
    assert.ok(await ui.at('playing-note').isHidden());
    assert.ok(await ui.at('play').isEnabled());
    assert.equal(await ui.at('play').textContent(), 'Spielen');
    await ui.close();
  });

  test('what the launcher found on the channel: install on a fresh folder, an update with its size', async () => {
    const rows = [
      { why: 'nothing installed yet', check: { state: 'install', bytes: 2_910_000_000, files: 812, installed: false },
        play: 'Installieren', note: 'Download 2,91 GB · Ordner /home/spieler/Velmora/Spiel', strip: '' },
      { why: 'an update waits', check: { state: 'available', bytes: 120_400_000, files: 3, installed: true },
        play: 'Spielen', note: '', strip: 'Update verfügbar: 120,4 MB' },
      { why: 'up to date', check: { state: 'current', installed: true }, play: 'Spielen', note: '', strip: '' },
      { why: 'the channel could not be asked: nothing is claimed', check: { state: 'unknown', code: 'transport', installed: true },
        play: 'Spielen', note: '', strip: '' },
    ];
    for (const row of rows) {
      const ui = await openMain({ type: 'update.check', bytes: 0, files: 0, installDir: '/home/spieler/Velmora/Spiel', code: '', ...row.check });
      assert.equal(await ui.at('play').textContent(), row.play, row.why);
      assert.equal(row.note ? await ui.at('install-note').textContent() : '', row.note, row.why);
      assert.equal(await ui.at('install-note').isVisible(), row.note !== '', row.why);
      assert.equal(row.strip ? await ui.at('update-strip-text').textContent() : '', row.strip, row.why);
      assert.equal(await ui.at('update-strip').isVisible(), row.strip !== '', row.why);
      if (row.strip) {
        await ui.page.getByRole('button', { name: 'Aktualisieren' }).click();
        assert.deepEqual(await ui.sent(), [{ type: 'update.start' }], row.why);
        await ui.shot('main-update-available');
      }
      if (row.note) await ui.shot('main-install');
      await ui.close();
    }
  });

  test('update and repair are sent, a missing channel is explained, a running update shows a strip', async () => {
    const ui = await openMain();
    await ui.page.getByRole('button', { name: 'Nach Updates suchen' }).click();
    await ui.dispatch(ev.status('update'), ev.error('no_channel', 'Kanal-URL fehlt in den Einstellungen.'),
                      ev.progress('error', { message: 'Kanal-URL fehlt' }), ev.status('main'));
    assert.equal(await ui.at('play-error').textContent(), 'Kanal-URL fehlt in den Einstellungen.');
    await ui.page.getByRole('button', { name: 'Dateien reparieren' }).click();
    assert.deepEqual((await ui.sent()).map((message) => message.type), ['update.start', 'repair']);
    await ui.dispatch(ev.progress('download', { runBytesDone: 250, runBytesTotal: 1000, bytesDone: 900, bytesTotal: 1000 }));
    assert.equal(await ui.at('update-strip-text').textContent(), 'Aktualisierung läuft: 25 %');
    assert.ok(await ui.at('play').isDisabled());
    await ui.forgetSent();
    await ui.page.getByRole('button', { name: 'Details' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'navigate', page: 'update' }]);
    await ui.close();
  });

  test('welcome back only for whom this machine remembers; a sign-in that could not be kept says so', async () => {
    const rows = [
      { why: 'remembered from before', memory: { username: 'sturmfalke', rememberFailed: false },
        welcome: 'Willkommen zurück, Sturmfalke', note: false },
      { why: 'someone else was remembered', memory: { username: 'Eisvogel', rememberFailed: false },
        welcome: 'Willkommen, Sturmfalke', note: false },
      { why: 'no keyring for "Angemeldet bleiben"', memory: { username: '', rememberFailed: true },
        welcome: 'Willkommen, Sturmfalke', note: true },
    ];
    for (const row of rows) {
      const ui = await openMain({ type: 'login.memory', ...row.memory });
      assert.equal(await ui.at('welcome').textContent(), row.welcome, row.why);
      assert.equal(await ui.at('remember-note').isVisible(), row.note, row.why);
      await ui.close();
    }
    const online = await openMain(ev.service(true));
    assert.equal(await online.at('service-text').textContent(), 'Anmeldedienst erreichbar');
    await online.close();
  });

  test('settings, Steam and sign-out are one click away', async () => {
    const ui = await openMain();
    await ui.page.getByRole('button', { name: 'Einstellungen' }).click();
    await ui.page.getByRole('button', { name: 'Steam', exact: true }).click();
    await ui.page.getByRole('button', { name: 'Abmelden' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'navigate', page: 'settings' }, { type: 'navigate', page: 'steam' }, { type: 'logout' }]);
    await ui.close();
  });

  test('an offline service is worded by its code, not by its text', async () => {
    const rows = [
      { why: 'a connection that failed names the service', code: 'network',
        text: 'Keine Verbindung zu 127.0.0.1:5188 (Verbindung fehlgeschlagen)',
        shown: 'Anmeldedienst nicht erreichbar (Keine Verbindung zu 127.0.0.1:5188 (Verbindung fehlgeschlagen))' },
      { why: 'the code decides even when the host is called Anmeldedienst', code: 'network',
        text: 'Keine Verbindung zu Anmeldedienst.example (Zeitüberschreitung)',
        shown: 'Anmeldedienst nicht erreichbar (Keine Verbindung zu Anmeldedienst.example (Zeitüberschreitung))' },
      { why: 'no address: the launcher\'s own sentence', code: 'no_login',
        text: 'Anmelde-Dienst nicht eingerichtet', shown: 'Anmeldedienst nicht eingerichtet' },
      { why: 'an answer that is not 200: the launcher\'s own sentence', code: 'http_error',
        text: 'Anmelde-Dienst antwortet nicht (503)', shown: 'Anmeldedienst antwortet nicht (503)' },
    ];
    for (const row of rows) {
      const ui = await openMain({ type: 'service', online: false, text: row.text, code: row.code });
      assert.equal(await ui.at('service-text').textContent(), row.shown, row.why);
      await ui.close();
    }
  });

  test('the service status follows the probe, and a certificate problem is shown', async () => {
    const ui = await openMain(ev.service(false), ev.status('main', { serverStatus: 'Projekt-CA: Datei beschädigt' }));
    assert.equal(await ui.at('service-text').textContent(), 'Anmeldedienst nicht erreichbar (Verbindung fehlgeschlagen)',
                 'names the server that failed');
    assert.ok(await ui.page.evaluate(() => document.getElementById('service').classList.contains('offline')));
    assert.equal(await ui.at('server-status').textContent(), 'Projekt-CA: Datei beschädigt');
    assert.equal(await ui.at('version').textContent(), 'Spielversion 1.4.2');
    await ui.close();
  });
});
