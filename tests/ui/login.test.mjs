import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { LauncherPage, launchBrowser } from './support/harness.mjs';
import * as ev from './support/fixtures.mjs';

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

describe('login page', () => {
  test('shows the form and the service status after ready', async () => {
    const ui = await LauncherPage.open(browser, 'login');
    await ui.dispatch(...ev.readyAnswerSignedOut);
    await ui.shot('login');
    ui.assertClean();
    await ui.close();
  });
});
