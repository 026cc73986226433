// What every page shares: it says "ready", loads nothing from outside the pages folder, is
// clipped to the torn outline, scales with the window, keeps the drag band free of controls,
// binds a label to every field, and takes the theme's pictures only from local files.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { after, before, describe, test } from 'node:test';
import { LauncherPage, launchBrowser, uiDir } from './support/harness.mjs';
import * as ev from './support/fixtures.mjs';

const PAGES = ['login', 'main', 'update', 'steam', 'settings', 'nda'];

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser.close(); });

describe('every page', () => {
  test('says ready, stays inside the pages folder, and is clipped to the torn outline', async () => {
    for (const name of PAGES) {
      const ui = await LauncherPage.open(browser, name);
      const first = (await ui.sent())[0];
      assert.deepEqual(first, { type: 'ready' }, name);
      await ui.dispatch(...(name === 'login' ? ev.readyAnswerSignedOut : ev.readyAnswer(name)));
      const clip = await ui.page.evaluate(() => document.querySelector('.torn').style.clipPath);
      assert.match(clip, /^polygon\(18px 19px, 24px 19px, 30px 20px/, name);
      assert.equal(await ui.page.evaluate(() => document.documentElement.lang), 'de', name);
      ui.assertClean();
      await ui.close();
    }
  });

  test('binds a label to every field, has no positive tab order and no links to other files', async () => {
    for (const name of PAGES) {
      const ui = await LauncherPage.open(browser, name);
      const unlabelled = await ui.page.evaluate(() => Array.from(document.querySelectorAll('input, select, textarea'))
        .filter((field) => field.labels.length === 0 && !field.getAttribute('aria-label') && !field.getAttribute('aria-labelledby'))
        .map((field) => field.id));
      assert.deepEqual(unlabelled, [], name);
      const positive = await ui.page.evaluate(() => Array.from(document.querySelectorAll('[tabindex]'))
        .filter((element) => element.tabIndex > 0).length);
      assert.equal(positive, 0, name);
      // Pages change only through "navigate": the launcher decides which page may show.
      assert.equal(await ui.page.locator('a[href], form[action], iframe, base').count(), 0, name);
      await ui.close();
    }
  });

  test('window buttons and the drag band send the window commands', async () => {
    for (const name of PAGES) {
      const ui = await LauncherPage.open(browser, name);
      await ui.dispatch(...ev.readyAnswer(name));
      await ui.forgetSent();
      await ui.page.getByRole('button', { name: 'Fenster minimieren' }).click();
      await ui.page.getByRole('button', { name: 'Launcher schließen' }).click();
      await ui.page.mouse.move(300, 42);
      await ui.page.mouse.down();
      await ui.page.mouse.up();
      assert.deepEqual((await ui.sent()).map((message) => message.type),
                       ['window.minimize', 'window.close', 'window.drag'], name);
      // Every press inside the band, left of its end, lands on the band itself (above y 34 the
      // torn edge may already have cut the window away).
      const blocked = await ui.page.evaluate(() => {
        const hits = [];
        for (let x = 20; x < 1072; x += 16) {
          for (const y of [36, 41, 47]) {
            const hit = document.elementFromPoint(x, y);
            if (hit && hit.id !== 'drag-band') hits.push(x + ',' + y + ':' + (hit.id || hit.className));
          }
        }
        return hits;
      });
      assert.deepEqual(blocked, [], name);
      await ui.close();
    }
  });

  test('scales the design canvas like the window does, at 50 %, 100 %, 300 % and wide', async () => {
    const cases = [
      { why: 'half size', width: 596, height: 346, scale: 0.5, x: 0, y: 0 },
      { why: 'design size', width: 1192, height: 692, scale: 1, x: 0, y: 0 },
      { why: 'three times', width: 3576, height: 2076, scale: 3, x: 0, y: 0 },
      { why: 'wider than the canvas: centred', width: 1920, height: 692, scale: 1, x: 364, y: 0 },
      { why: 'taller than the canvas: centred', width: 1192, height: 1000, scale: 1, x: 0, y: 154 },
    ];
    for (const row of cases) {
      const ui = await LauncherPage.open(browser, 'main', { width: row.width, height: row.height });
      await ui.dispatch(...ev.readyAnswer('main'), ev.crashes('never'));
      const box = await ui.at('stage').boundingBox();
      assert.ok(Math.abs(box.x - row.x) < 0.01 && Math.abs(box.y - row.y) < 0.01, row.why + ': ' + JSON.stringify(box));
      assert.ok(Math.abs(box.width - 1192 * row.scale) < 0.5, row.why + ': ' + JSON.stringify(box));
      // The window calls this after every resize; it must give the same fit.
      const fit = await ui.page.evaluate(() => window.MIRELFit.fit());
      assert.equal(fit.offsetX, row.x, row.why);
      if (row.scale !== 1 || row.x) await ui.shot('main-' + row.why.replace(/[^a-z0-9]+/gi, '-'));
      await ui.close();
    }
    for (const name of ['login', 'update', 'settings']) {
      const small = await LauncherPage.open(browser, name, { width: 596, height: 346 });
      await small.dispatch(...(name === 'login' ? ev.readyAnswerSignedOut : ev.readyAnswer(name)));
      await small.shot(name + '-50-percent');
      await small.close();
      const sharp = await LauncherPage.open(browser, name, { scale: 3 });
      await sharp.dispatch(...(name === 'login' ? ev.readyAnswerSignedOut : ev.readyAnswer(name)));
      await sharp.shot(name + '-300-percent');
      await sharp.close();
    }
  });

  test('a theme replaces logo and background with local pictures only', async () => {
    const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'mirel-theme-'));
    const logo = path.join(folder, 'logo.png');
    const background = path.join(folder, 'main.png');
    fs.copyFileSync(path.join(uiDir, 'assets', 'bg-cta.png'), background);
    fs.copyFileSync(path.join(uiDir, 'assets', 'vmq-logo.png'), logo);
    const logoUrl = pathToFileURL(logo).href;
    const backgroundUrl = pathToFileURL(background).href;
    const ui = await LauncherPage.open(browser, 'main');
    await ui.dispatch(...ev.readyAnswer('main'), {
      type: 'theme', channel: 'live', themeVersion: '7', usedFallback: false, logo: logoUrl,
      screens: { login: { background: 'http://127.0.0.1:9/login.png' }, main: { background: backgroundUrl },
                 update: { background: '' }, steam: { background: '' }, settings: { background: '' } },
    });
    await ui.page.waitForFunction((url) => document.querySelector('img.logo').src === url, logoUrl);
    const backdrop = await ui.page.evaluate(() => getComputedStyle(document.getElementById('backdrop')).backgroundImage);
    assert.equal(backdrop, 'url("' + backgroundUrl + '")');
    await ui.page.waitForTimeout(200);
    await ui.shot('main-themed');
    // A remote picture in a theme is ignored: the page keeps its own.
    await ui.dispatch({ type: 'theme', channel: 'live', themeVersion: '8', usedFallback: false,
                        logo: 'https://example.invalid/logo.png', screens: { main: { background: 'javascript:alert(1)' } } });
    assert.match(await ui.page.evaluate(() => document.querySelector('img.logo').src), /\/assets\/vmq-logo\.png$/);
    assert.equal(await ui.page.evaluate(() => document.getElementById('backdrop').style.backgroundImage), '');
    ui.assertClean([logoUrl, backgroundUrl]);
    await ui.close();
    fs.rmSync(folder, { recursive: true, force: true });
  });

  test('the page policy blocks requests the page did not mean to make, and event text stays text', async () => {
    const ui = await LauncherPage.open(browser, 'login');
    const violations = await ui.page.evaluate(() => new Promise((resolve) => {
      const seen = [];
      document.addEventListener('securitypolicyviolation', (event) => seen.push(event.violatedDirective));
      const image = document.createElement('img');
      image.src = 'http://127.0.0.1:9/probe.png';
      document.body.appendChild(image);
      setTimeout(() => resolve(seen), 300);
    }));
    assert.deepEqual(violations, ['img-src']);
    await ui.dispatch(ev.error('login_failed', '<img src="x" onerror="window.__owned=1">Falsches Passwort'));
    assert.equal(await ui.at('login-error').textContent(), '<img src="x" onerror="window.__owned=1">Falsches Passwort');
    assert.equal(await ui.page.evaluate(() => window.__owned), undefined);
    await ui.page.waitForTimeout(100);
    assert.deepEqual(ui.blocked, ['http://127.0.0.1:9/probe.png']);
    ui.requests = ui.requests.filter((url) => !ui.blocked.includes(url));
    ui.problems = ui.problems.filter((problem) => !problem.includes('Content Security Policy'));
    ui.assertClean();
    await ui.close();
  });

  test('an error without a place of its own appears at the top of any page', async () => {
    for (const name of PAGES) {
      const ui = await LauncherPage.open(browser, name);
      await ui.dispatch(ev.error('bad_message', 'Ungültige Nachricht'));
      assert.equal(await ui.at('error-general').textContent(), 'Ungültige Nachricht', name);
      assert.ok(await ui.at('error-general').isVisible(), name);
      await ui.close();
    }
  });
});
