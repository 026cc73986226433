// Sign-in page and agreement page: the two ways a password sign-in goes on, Steam sign-in,
// busy states, errors beside the form, the crash question and the keyboard.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LauncherPage, launchBrowser } from './support/harness.mjs';
import * as ev from './support/fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function openLogin() {
  const ui = await LauncherPage.open(browser, 'login');
  await ui.dispatch(...ev.readyAnswerSignedOut);
  await ui.forgetSent();
  return ui;
}

describe('sign-in', () => {
  test('Enter in the password field signs in with every field, and busy disables the form', async () => {
    const ui = await openLogin();
    await ui.page.getByLabel('Benutzername').fill('  Sturmfalke ');
    await ui.page.getByLabel('Passwort').fill('geheim 1');
    await ui.page.getByLabel('Einmalcode').fill('123 456');
    await ui.page.getByLabel('Angemeldet bleiben').check();
    await ui.page.getByLabel('Passwort').press('Enter');
    assert.deepEqual(await ui.sent(), [{ type: 'login', username: 'Sturmfalke', password: 'geheim 1', totp: '123456', remember: true }]);
    await ui.dispatch(ev.busy('login', true));
    assert.equal(await ui.at('login-submit').textContent(), 'Anmeldung läuft …');
    assert.ok(await ui.at('login-submit').isDisabled());
    assert.ok(await ui.at('steam-login').isDisabled());
    await ui.shot('login-busy');
    // a second Enter while the sign-in runs sends nothing more
    await ui.page.getByLabel('Passwort').press('Enter');
    assert.equal((await ui.sent('login')).length, 1);
    // without the agreement the launcher goes on to the main page: the status says so
    await ui.dispatch(ev.status('main'), ev.servers(), ev.busy('login', false));
    assert.ok(await ui.at('login-submit').isEnabled());
    ui.assertClean();
    await ui.close();
  });

  test('missing fields are named on the page and nothing is sent', async () => {
    const ui = await openLogin();
    await ui.page.getByRole('button', { name: 'Anmelden', exact: true }).click();
    assert.equal(await ui.at('login-error').textContent(), 'Bitte Benutzername und Passwort eingeben.');
    assert.equal(await ui.at('username').getAttribute('aria-invalid'), 'true');
    assert.equal(await ui.page.evaluate(() => document.activeElement.id), 'username');
    assert.deepEqual(await ui.sent(), []);
    await ui.close();
  });

  test('a refused sign-in is shown beside the form and cleared by the next try', async () => {
    const ui = await openLogin();
    await ui.page.getByLabel('Benutzername').fill('Sturmfalke');
    await ui.page.getByLabel('Passwort').fill('falsch');
    await ui.page.getByLabel('Passwort').press('Enter');
    await ui.dispatch(ev.busy('login', true), ev.error('login_failed', 'Benutzername oder Passwort falsch.'), ev.busy('login', false));
    assert.equal(await ui.at('login-error').textContent(), 'Benutzername oder Passwort falsch.');
    assert.ok(await ui.at('login-error').isVisible());
    await ui.shot('login-error');
    await ui.page.getByLabel('Passwort').press('Enter');
    assert.ok(await ui.at('login-error').isHidden());
    await ui.close();
  });

  test('a session being restored shows a note and locks the form', async () => {
    const ui = await openLogin();
    await ui.dispatch(ev.busy('restore', true));
    assert.ok(await ui.at('restore-note').isVisible());
    assert.ok(await ui.at('username').isDisabled());
    assert.ok(await ui.at('login-submit').isDisabled());
    await ui.dispatch(ev.error('restore_failed', 'Sitzung abgelaufen.'), ev.busy('restore', false));
    assert.ok(await ui.at('restore-note').isHidden());
    assert.ok(await ui.at('username').isEnabled());
    assert.equal(await ui.at('login-error').textContent(), 'Sitzung abgelaufen.');
    await ui.close();
  });

  test('Steam sign-in is offered when Steam runs and explained when it does not', async () => {
    const ui = await openLogin();
    await ui.page.getByRole('button', { name: 'Mit Steam anmelden' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'steamLogin' }]);
    await ui.dispatch(ev.error('steam_login_failed', 'Steam lehnte das Ticket ab (EResult 2)'));
    assert.equal(await ui.at('steam-error').textContent(), 'Steam lehnte das Ticket ab (EResult 2)');
    await ui.dispatch(ev.features(false));
    assert.ok(await ui.at('steam-login').isDisabled());
    assert.match(await ui.at('steam-hint').textContent(), /Steam ist nicht gestartet/);
    await ui.forgetSent();
    await ui.page.getByRole('button', { name: 'Steam-Konto verknüpfen …' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'navigate', page: 'steam' }]);
    // An installation without Steam has nothing to start: no hint.
    await ui.dispatch(ev.features(false, false));
    assert.ok(await ui.at('steam-hint').isHidden());
    await ui.close();
  });

  // Every message the panel can show at its longest; one error at a time, since each sign-in
  // clears the errors before it starts. The canvas scales as a whole, so the layout must hold
  // at each device scale the window meets.
  test('the sign-in panel keeps to its place with every message showing, at 100, 150 and 200 %', async () => {
    const rows = [
      { why: 'quiet page', events: [] },
      { why: 'Steam not running on a Steam installation', events: [ev.features(false, true)] },
      { why: 'a long sign-in error under the Steam hint', events: [
        ev.features(false, true),
        ev.error('login_failed', 'Anmeldung fehlgeschlagen: Benutzername oder Passwort ist falsch. Bitte erneut versuchen.'),
      ] },
      { why: 'an unlinked Steam account, the longest text', events: [
        ev.error('steam_not_linked', 'Dieses Steam-Konto ist mit keinem Velmora-Konto verknüpft. Bitte erst verknüpfen.'),
      ] },
    ];
    for (const scale of [1, 1.5, 2]) {
      for (const row of rows) {
        const ui = await LauncherPage.open(browser, 'login', { scale });
        await ui.dispatch(...ev.readyAnswerSignedOut, ...row.events);
        assert.deepEqual(await ui.layoutProblems('.login-panel'), [], row.why + ' at ' + scale);
        await ui.shot('login-' + row.why.replace(/[^a-z0-9]+/gi, '-') + '-' + scale * 100);
        await ui.close();
      }
    }
  });

  test('the remembered name is filled in, and what the player typed is kept', async () => {
    const ui = await openLogin();
    await ui.dispatch({ type: 'login.memory', username: 'Sturmfalke', rememberFailed: false });
    assert.equal(await ui.page.getByLabel('Benutzername').inputValue(), 'Sturmfalke');
    assert.equal(await ui.page.evaluate(() => document.activeElement.id), 'password', 'on to the password');
    await ui.page.getByLabel('Benutzername').fill('Eisvogel');
    await ui.dispatch({ type: 'login.memory', username: 'Sturmfalke', rememberFailed: false });
    assert.equal(await ui.page.getByLabel('Benutzername').inputValue(), 'Eisvogel');
    await ui.close();
  });

  test('Tab walks the form in reading order', async () => {
    const ui = await openLogin();
    assert.equal(await ui.page.evaluate(() => document.activeElement.id), 'username');
    const order = [];
    for (let step = 0; step < 7; step++) {
      await ui.page.keyboard.press('Tab');
      order.push(await ui.page.evaluate(() => document.activeElement.id));
    }
    assert.deepEqual(order, ['password', 'totp', 'remember', 'login-submit', 'steam-login', 'steam-page', 'window-minimize']);
    await ui.close();
  });
});

describe('agreement', () => {
  const agreement = { type: 'nda.text', version: '3', title: 'Vertraulichkeitsvereinbarung',
                      text: 'Die Testphase ist vertraulich.\n\n1. Keine Bilder weitergeben.' };

  test('after a sign-in that needs it: read, confirm, accept with its version', async () => {
    const login = await openLogin();
    await login.page.getByLabel('Benutzername').fill('Sturmfalke');
    await login.page.getByLabel('Passwort').fill('geheim');
    await login.page.getByLabel('Passwort').press('Enter');
    await login.dispatch(ev.busy('login', true), ev.status('nda'),
                         ev.servers({ nda: { required: true, version: '3', title: 'Vertraulichkeitsvereinbarung' } }),
                         ev.busy('login', false));
    await login.close();
    // the launcher now shows the agreement page
    const ui = await LauncherPage.open(browser, 'nda');
    await ui.dispatch(...ev.readyAnswer('nda'), agreement);
    assert.equal(await ui.at('nda-text').textContent(), agreement.text);
    await ui.shot('nda');
    await ui.forgetSent();
    await ui.page.getByRole('button', { name: 'Zustimmen und weiter' }).click();
    assert.match(await ui.at('nda-error').textContent(), /Bitte bestätige zuerst/);
    assert.deepEqual(await ui.sent(), []);
    await ui.page.getByLabel('Ich habe die Vereinbarung gelesen und stimme ihr zu.').check();
    await ui.page.getByLabel('Ich habe die Vereinbarung gelesen und stimme ihr zu.').press('Enter');
    assert.deepEqual(await ui.sent(), [{ type: 'nda.accept', version: '3' }]);
    assert.ok(await ui.at('nda-accept').isDisabled());
    await ui.dispatch(ev.error('nda_failed', 'Zustimmung nicht gespeichert.'));
    assert.equal(await ui.at('nda-error').textContent(), 'Zustimmung nicht gespeichert.');
    assert.ok(await ui.at('nda-accept').isEnabled());
    ui.assertClean();
    await ui.close();
  });

  test('declining signs out; a text that could not be fetched can be asked for again', async () => {
    const ui = await LauncherPage.open(browser, 'nda');
    await ui.dispatch(...ev.readyAnswer('nda'), { type: 'nda.text', error: 'Zeitüberschreitung', code: 'network' });
    assert.match(await ui.at('nda-load-error').textContent(), /konnte nicht geladen werden: Zeitüberschreitung/);
    assert.equal(await ui.at('nda-load-error').getAttribute('data-code'), 'network');
    await ui.dispatch({ type: 'nda.text', error: 'Zeitüberschreitung' });
    assert.equal(await ui.at('nda-load-error').getAttribute('data-code'), 'nda_text', 'a launcher that sends no code');
    assert.ok(await ui.at('nda-accept').isDisabled());
    await ui.forgetSent();
    await ui.page.getByRole('button', { name: 'Erneut laden' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'ready' }]);
    await ui.dispatch(agreement);
    assert.ok(await ui.at('nda-load-error').isHidden());
    await ui.page.getByRole('button', { name: 'Ablehnen und abmelden' }).click();
    assert.deepEqual((await ui.sent()).at(-1), { type: 'logout' });
    await ui.close();
  });
});

describe('crash reports after a crash', () => {
  test('the question opens by itself; Escape puts it off without deciding', async () => {
    const ui = await openLogin();
    await ui.dispatch(ev.crashes('ask'));
    assert.ok(await ui.at('crash-dialog').isVisible());
    assert.ok(await ui.page.evaluate(() => document.getElementById('crash-dialog').contains(document.activeElement)));
    assert.match(await ui.at('crash-list').textContent(), /Version 1\.4\.2 · Code 0xC0000005/);
    await ui.shot('login-crash-question');
    await ui.page.keyboard.press('Escape');
    assert.ok(await ui.at('crash-dialog').isHidden());
    assert.deepEqual(await ui.sent(), []);
    // the same reports again on this page do not ask twice
    await ui.dispatch(ev.crashes('ask'));
    assert.ok(await ui.at('crash-dialog').isHidden());
    await ui.close();
  });

  test('send with account name and "always", see the result; or refuse, or never', async () => {
    const ui = await openLogin();
    await ui.dispatch(ev.crashes('ask'));
    await ui.page.getByLabel('Kontonamen mitsenden').check();
    await ui.page.getByLabel('Künftig immer senden, ohne zu fragen').check();
    await ui.page.getByRole('button', { name: 'Bericht senden' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'crash.upload', dir: '', includeAccount: true, consent: 'always' }]);
    await ui.dispatch({ type: 'crash.uploadResult', ok: true, status: 201, id: 'CR-1042', signature: 's', error: '', dir: ev.crashes().reports[0].dir },
                      { type: 'crash.pending', consent: 'always', reports: [] });
    assert.match(await ui.at('crash-results').textContent(), /Bericht gesendet \(Vorgangsnummer CR-1042\)/);
    assert.ok(await ui.at('crash-send').isDisabled());
    await ui.page.getByRole('button', { name: 'Später' }).click();
    assert.ok(await ui.at('crash-dialog').isHidden());
    await ui.close();

    const refuse = await openLogin();
    await refuse.dispatch(ev.crashes('ask'));
    await refuse.page.getByRole('button', { name: 'Nicht senden' }).click();
    assert.deepEqual(await refuse.sent(), [{ type: 'crash.dismiss', dir: '' }]);
    await refuse.close();

    const never = await openLogin();
    await never.dispatch(ev.crashes('ask'));
    await never.page.getByRole('button', { name: 'Nie senden' }).click();
    assert.deepEqual(await never.sent(), [{ type: 'crash.consent', consent: 'never' }]);
    await never.close();
  });

  test('with consent "never" or "always" nobody is asked', async () => {
    for (const consent of ['never', 'always']) {
      const ui = await openLogin();
      await ui.dispatch(ev.crashes(consent));
      assert.ok(await ui.at('crash-dialog').isHidden(), consent);
      await ui.close();
    }
  });
});
