// Settings page: the round trip of every setting, the download limit in MB/s, refused
// channels, the crash-report consent and pending reports, and the way back.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LauncherPage, launchBrowser } from './support/harness.mjs';
import * as ev from './support/fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

async function openSettings(...extra) {
  const ui = await LauncherPage.open(browser, 'settings');
  await ui.dispatch(...ev.readyAnswer('settings'), ...extra);
  await ui.forgetSent();
  return ui;
}

describe('settings page', () => {
  test('round trip: the form shows the settings, Enter saves what changed, the answer confirms', async () => {
    const ui = await openSettings(ev.settings({ installDir: '/home/jörg/Spiele/Velmora', bandwidth: 2_500_000 }));
    assert.equal(await ui.page.getByLabel('Installationsordner').inputValue(), '/home/jörg/Spiele/Velmora');
    assert.equal(await ui.page.getByLabel('Download-Limit in MB/s').inputValue(), '2,5');
    assert.equal(await ui.page.getByLabel('unbegrenzt').isChecked(), false);
    assert.equal(await ui.page.getByLabel('Spielwelt').inputValue(), 'Vodez');
    await ui.page.getByLabel('Installationsordner').fill('/srv/spiele/velmora');
    await ui.page.getByLabel('Spielsprache').selectOption('en');
    await ui.page.getByLabel('Spielwelt').selectOption('Vodez-Test');
    assert.ok(await ui.page.getByLabel('Test', { exact: true }).isChecked(), 'the channel follows the world');
    await ui.page.getByLabel('Download-Limit in MB/s').fill('12,5');
    await ui.page.getByLabel('Download-Limit in MB/s').press('Enter');
    assert.deepEqual(await ui.sent(), [
      { type: 'server.select', server: 'Vodez-Test' },
      { type: 'settings.set', installDir: '/srv/spiele/velmora', language: 'en', channel: 'test', bandwidth: 12_500_000 },
    ]);
    await ui.dispatch(ev.settings({ installDir: '/srv/spiele/velmora', language: 'en', channel: 'test', bandwidth: 12_500_000 }));
    assert.equal(await ui.at('save-note').textContent(), 'Einstellungen gespeichert.');
    assert.equal(await ui.page.getByLabel('Download-Limit in MB/s').inputValue(), '12,5');
    await ui.shot('settings');
    ui.assertClean();
    await ui.close();
  });

  test('a save that did not reach the disk says so and shows the settings that are kept', async () => {
    const ui = await openSettings(ev.settings({ language: 'de', bandwidth: 0 }));
    await ui.page.getByLabel('Spielsprache').selectOption('en');
    await ui.page.getByRole('button', { name: 'Speichern' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'settings.set', language: 'en', bandwidth: 0 }]);
    const text = 'Die Einstellungen ließen sich nicht speichern. Einstellungen nicht speicherbar: /home/jörg/.config/mirel-launcher/settings.json';
    await ui.dispatch(ev.error('settings_not_saved', text), ev.settings({ language: 'de', bandwidth: 0 }));
    assert.equal(await ui.at('error-general').textContent(), text);
    assert.equal(await ui.at('error-general').getAttribute('data-code'), 'settings_not_saved');
    assert.equal(await ui.at('save-note').textContent(), '', 'never "gespeichert" for a failed save');
    assert.equal(await ui.page.getByLabel('Spielsprache').inputValue(), 'de');
    await ui.close();
  });

  test('the download limit: unlimited is 0, an unchanged odd value stays exact, nonsense is refused', async () => {
    const ui = await openSettings(ev.settings({ bandwidth: 1_234_567 }));
    assert.equal(await ui.page.getByLabel('Download-Limit in MB/s').inputValue(), '1,23');
    await ui.page.getByRole('button', { name: 'Speichern' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'settings.set', bandwidth: 1_234_567 }]);
    await ui.page.getByLabel('Download-Limit in MB/s').fill('zwei');
    await ui.page.getByRole('button', { name: 'Speichern' }).click();
    assert.match(await ui.at('bandwidth-error').textContent(), /Bitte eine Zahl größer als 0/);
    assert.equal((await ui.sent()).length, 1);
    await ui.page.getByLabel('Download-Limit in MB/s').fill('0,5');
    await ui.page.getByRole('button', { name: 'Speichern' }).click();
    assert.deepEqual((await ui.sent()).at(-1), { type: 'settings.set', bandwidth: 500_000 });
    await ui.page.getByLabel('unbegrenzt').check();
    assert.ok(await ui.page.getByLabel('Download-Limit in MB/s').isDisabled());
    await ui.page.getByRole('button', { name: 'Speichern' }).click();
    assert.deepEqual((await ui.sent()).at(-1), { type: 'settings.set', bandwidth: 0 });
    await ui.close();
  });

  test('a refused channel is shown beside the channel; an empty folder is refused on the page', async () => {
    const ui = await openSettings(ev.status('settings', { canUseTestChannel: false }), ev.settings({ canUseTestChannel: false }));
    assert.ok(await ui.page.getByLabel('Test', { exact: true }).isDisabled());
    assert.ok(await ui.at('channel-hint').isVisible());
    await ui.dispatch(ev.error('channel_denied', 'Test-Kanal ist für dieses Konto nicht freigeschaltet.'));
    assert.equal(await ui.at('channel-error').textContent(), 'Test-Kanal ist für dieses Konto nicht freigeschaltet.');
    await ui.page.getByLabel('Installationsordner').fill('   ');
    await ui.page.getByRole('button', { name: 'Speichern' }).click();
    assert.equal(await ui.at('install-dir-error').textContent(), 'Bitte einen Installationsordner angeben.');
    assert.ok(await ui.at('channel-error').isHidden());
    assert.deepEqual(await ui.sent(), []);
    await ui.close();
  });

  test('the test channel is offered only where it is set up and the account may use it', async () => {
    const rows = [
      { why: 'set up and allowed', allowed: true, configured: true, disabled: false, hint: '' },
      { why: 'allowed but no address on this machine', allowed: true, configured: false, disabled: true,
        hint: 'Der Test-Kanal ist auf diesem Rechner nicht eingerichtet.' },
      { why: 'set up but not for this account', allowed: false, configured: true, disabled: true,
        hint: 'Der Test-Kanal ist für dieses Konto nicht freigeschaltet.' },
    ];
    for (const row of rows) {
      const ui = await openSettings(ev.status('settings', { canUseTestChannel: row.allowed }),
                                    ev.settings({ canUseTestChannel: row.allowed, testChannelConfigured: row.configured }));
      assert.equal(await ui.page.getByLabel('Test', { exact: true }).isDisabled(), row.disabled, row.why);
      assert.equal(row.hint ? await ui.at('channel-hint').textContent() : '', row.hint, row.why);
      assert.equal(await ui.at('channel-hint').isVisible(), row.hint !== '', row.why);
      await ui.close();
    }
  });

  // Text and background of the closed field and of its options (the open list) must differ
  // enough to be read: WCAG's 4.5 to 1 for normal text.
  test('the drop-down lists are readable, closed and open', async () => {
    const ui = await openSettings();
    const ratios = await ui.page.evaluate(() => {
      const rgb = (text) => text.match(/[\d.]+/g).map(Number);
      const luminance = ([r, g, b]) => {
        const channel = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
        return 0.2126 * channel(r) + 0.7152 * channel(g) + 0.0722 * channel(b);
      };
      const contrast = (a, b) => {
        const [x, y] = [luminance(a), luminance(b)].sort((p, q) => q - p);
        return (x + 0.05) / (y + 0.05);
      };
      // The closed field lies over the dark panel: its own background is a light veil on it.
      const panel = [9, 13, 24];
      const result = [];
      for (const select of document.querySelectorAll('select')) {
        const style = getComputedStyle(select);
        // The toolkit paints a select with its native look (light) unless appearance is none.
        result.push({ what: select.id + ' draws itself', ratio: style.appearance === 'none' ? 99 : 0 });
        const own = rgb(style.backgroundColor);
        const behind = own.length === 4 && own[3] < 1 ? panel : own.slice(0, 3);
        result.push({ what: select.id + ' closed', ratio: contrast(rgb(style.color), behind) });
        for (const option of select.options) {
          const own = getComputedStyle(option);
          result.push({ what: select.id + ' option ' + option.value, ratio: contrast(rgb(own.color), rgb(own.backgroundColor)) });
          // A pop-up that keeps the toolkit's white background.
          result.push({ what: select.id + ' option ' + option.value + ' on white', ratio: contrast(rgb(own.color), [255, 255, 255]) });
        }
      }
      return result;
    });
    assert.ok(ratios.length >= 6, JSON.stringify(ratios));
    for (const { what, ratio } of ratios) assert.ok(ratio >= 4.5, what + ': ' + ratio.toFixed(2));
    await ui.close();
  });

  test('crash reports: consent is sent at once, each report can be sent or discarded', async () => {
    const ui = await openSettings(ev.crashes('ask'));
    assert.ok(await ui.page.getByLabel('Jedes Mal fragen').isChecked());
    await ui.page.getByLabel('Immer').check();
    assert.deepEqual(await ui.sent(), [{ type: 'crash.consent', consent: 'always' }]);
    const dir = ev.crashes().reports[0].dir;
    await ui.page.getByLabel('Kontonamen mitsenden').check();
    await ui.page.getByRole('button', { name: /^Bericht senden/ }).click();
    assert.deepEqual((await ui.sent()).at(-1), { type: 'crash.upload', dir, includeAccount: true, consent: '' });
    await ui.dispatch({ type: 'crash.uploadResult', ok: false, status: 503, id: '', signature: '', error: 'Server antwortete 503', dir },
                      ev.crashes('always'));
    assert.equal(await ui.at('report-results').textContent(), 'Senden fehlgeschlagen: Server antwortete 503');
    assert.ok(await ui.page.getByLabel('Immer').isChecked());
    await ui.shot('settings-crash-reports');
    await ui.page.getByRole('button', { name: /^Bericht verwerfen/ }).click();
    assert.deepEqual((await ui.sent()).at(-1), { type: 'crash.dismiss', dir });
    await ui.close();
  });

  test('discard asks the launcher again; back and sign-out are there', async () => {
    const ui = await openSettings();
    await ui.page.getByLabel('Installationsordner').fill('/anders');
    await ui.page.getByRole('button', { name: 'Änderungen verwerfen' }).click();
    await ui.dispatch(ev.settings());
    assert.equal(await ui.page.getByLabel('Installationsordner').inputValue(), '/home/spieler/Velmora/Spiel');
    await ui.page.getByRole('button', { name: 'Zurück' }).click();
    await ui.page.getByRole('button', { name: 'Abmelden' }).click();
    assert.deepEqual(await ui.sent(), [{ type: 'settings.get' }, { type: 'navigate', page: 'main' }, { type: 'logout' }]);
    await ui.close();
  });
});
