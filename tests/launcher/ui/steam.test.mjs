// Steam page: Steam sign-in, an unlinked Steam account, linking (which signs in), busy
// states, and undoing a link.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LauncherPage, launchBrowser } from './support/harness.mjs';
import * as ev from './support/fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

describe('Steam page', () => {
  test('an unlinked Steam account is explained, and linking sends the account with Enter', async () => {
    const ui = await LauncherPage.open(browser, 'steam');
    await ui.dispatch(...ev.readyAnswerSignedOut);
    assert.equal(await ui.at('steam-state').textContent(), 'Steam läuft. Angemeldet als Sturmfalke_Steam.');
    await ui.forgetSent();
    await ui.page.getByRole('button', { name: 'Mit Steam anmelden' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'steamLogin' }]);
    await ui.dispatch(ev.busy('login', true), ev.status('steam', { username: '' }),
                      ev.error('steam_not_linked', 'Kein Konto mit dieser Steam-ID.'), ev.busy('login', false));
    assert.match(await ui.at('link-error').textContent(), /noch mit keinem Velmora-Konto verknüpft.*\(Kein Konto mit dieser Steam-ID\.\)/);
    await ui.shot('steam-not-linked');
    await ui.page.getByLabel('Benutzername').fill('Sturmfalke');
    await ui.page.getByLabel('Passwort').fill('geheim');
    await ui.page.getByLabel('Einmalcode').fill('654321');
    await ui.page.getByLabel('Einmalcode').press('Enter');
    assert.deepEqual((await ui.sent()).at(-1), { type: 'steamLink', username: 'Sturmfalke', password: 'geheim', totp: '654321' });
    assert.ok(await ui.at('link-error').isHidden());
    await ui.dispatch(ev.busy('login', true));
    assert.ok(await ui.at('link-submit').isDisabled());
    assert.ok(await ui.at('steam-login').isDisabled());
    await ui.dispatch(ev.error('steam_link_failed', 'Passwort falsch.'), ev.busy('login', false));
    assert.equal(await ui.at('link-error').textContent(), 'Passwort falsch.');
    assert.ok(await ui.at('link-submit').isEnabled());
    ui.assertClean();
    await ui.close();
  });

  test('without Steam the page says so and sign-in stays closed; empty link fields are named', async () => {
    const ui = await LauncherPage.open(browser, 'steam');
    await ui.dispatch(...ev.readyAnswerSignedOut, ev.features(false));
    assert.match(await ui.at('steam-state').textContent(), /Steam ist nicht gestartet/);
    assert.ok(await ui.at('steam-login').isDisabled());
    await ui.forgetSent();
    await ui.page.getByRole('button', { name: 'Verknüpfen und anmelden' }).click();
    assert.match(await ui.at('link-error').textContent(), /Bitte Benutzername und Passwort/);
    assert.deepEqual(await ui.sent(), []);
    await ui.page.getByRole('button', { name: 'Zurück' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'navigate', page: 'login' }]);
    await ui.close();
  });

  test('a linked account can ask to undo the link and goes back to the main page', async () => {
    const ui = await LauncherPage.open(browser, 'steam');
    await ui.dispatch(...ev.readyAnswer('steam'), ev.settings({ steamLinked: true }));
    assert.ok(await ui.at('linked-note').isVisible());
    assert.ok(await ui.at('steam-login').isHidden());
    await ui.forgetSent();
    await ui.page.getByRole('button', { name: 'Verknüpfung lösen' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'steamUnlink' }]);
    await ui.dispatch(ev.error('steam_standin', 'Steam-Verknüpfung braucht den Anmelde-Dienst; ohne Steamworks nur Stand-in.'));
    assert.match(await ui.at('steam-error').textContent(), /braucht den Anmelde-Dienst/);
    await ui.shot('steam-linked');
    await ui.page.getByRole('button', { name: 'Zurück' }).click();
    assert.deepEqual((await ui.sent()).at(-1), { type: 'navigate', page: 'main' });
    await ui.close();
  });
});
