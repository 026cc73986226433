// Opens a launcher page in Debian's chromium with the fake bridge in place of the window,
// and gives the tests what they need: the messages the page sent, a way to feed events,
// screenshots kept as test artefacts, and the check that nothing left the pages folder.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { chromium } from 'playwright-core';
import { cssPolygon, tornOutline } from './torn_outline.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
export const uiDir = path.resolve(process.env.MIREL_UI_DIR || path.join(here, '../../../../src/launcher/ui'));
export const artifactDir = process.env.MIREL_UI_ARTIFACTS || path.join(os.tmpdir(), 'mirel-ui-screenshots');
const uiUrl = pathToFileURL(uiDir).href + '/';

const bridgeScript =
  "window.__MIREL_TORN_CLIP='" + cssPolygon(tornOutline()) + "';\n" +
  fs.readFileSync(path.join(here, 'fake_bridge.js'), 'utf8');

export async function launchBrowser() {
  return chromium.launch({
    executablePath: process.env.MIREL_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    // --no-sandbox: the tests run as root in CI; the rest keeps chromium off the network.
    args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync',
           '--disable-quic'],
  });
}

export class LauncherPage {
  constructor(context, page) {
    this.context = context;
    this.page = page;
    this.requests = [];
    this.blocked = [];  // requests the page's policy stopped before they left
    this.problems = [];
  }

  // Loads "<name>.html" as the window would after navigating there; resolves once the page
  // has said "ready". A browser tab is kept per device scale and reused: a fresh document
  // gets a fresh fake bridge, and a new tab costs far more than a navigation.
  static async open(browser, name, { width = 1192, height = 692, scale = 1 } = {}) {
    browser.launcherTabs = browser.launcherTabs || new Map();
    let tab = browser.launcherTabs.get(scale);
    if (!tab) {
      const context = await browser.newContext({ viewport: { width, height }, deviceScaleFactor: scale, locale: 'de-DE' });
      await context.addInitScript({ content: bridgeScript });
      tab = { context, page: await context.newPage() };
      browser.launcherTabs.set(scale, tab);
    }
    const { context, page } = tab;
    await page.setViewportSize({ width, height });
    const launcherPage = new LauncherPage(context, page);
    launcherPage.handlers = {
      request: (request) => launcherPage.requests.push(request.url()),
      requestfailed: (request) => {
        if (/csp/i.test((request.failure() || {}).errorText || '')) launcherPage.blocked.push(request.url());
      },
      pageerror: (error) => launcherPage.problems.push('page error: ' + error.message),
      console: (message) => {
        if (message.type() === 'error') launcherPage.problems.push('console: ' + message.text());
      },
    };
    for (const [event, handler] of Object.entries(launcherPage.handlers)) page.on(event, handler);
    await page.goto(uiUrl + name + '.html');
    await page.waitForFunction(() => window.__fakeBridge.sent.some((message) => message.type === 'ready'));
    return launcherPage;
  }

  async dispatch(...events) {
    await this.page.evaluate((list) => { for (const event of list) window.MIREL._dispatch(event); }, events);
  }

  async sent(type) {
    const all = await this.page.evaluate(() => window.__fakeBridge.sent);
    return type ? all.filter((message) => message.type === type) : all;
  }

  async lastSent(type) {
    const list = await this.sent(type);
    assert.ok(list.length > 0, 'the page sent no "' + type + '" message');
    return list[list.length - 1];
  }

  // The element with this id.
  at(id) {
    return this.page.locator('#' + id);
  }

  // What a player would see as broken in the part of the page under `selector`: a visible
  // element that leaves it or runs past the content area's bottom (into the status line), one
  // whose content is cut (scrolls), and two visible leaves that lie over each other.
  async layoutProblems(selector) {
    return this.page.evaluate((rootSelector) => {
      const problems = [];
      const root = document.querySelector(rootSelector);
      const content = document.querySelector('.content').getBoundingClientRect();
      const footer = document.querySelector('.footer').getBoundingClientRect();
      const box = root.getBoundingClientRect();
      const name = (element) => element.id || element.className || element.tagName;
      if (box.bottom > Math.min(content.bottom, footer.top) + 0.5) problems.push(rootSelector + ' runs into the status line');
      const visible = Array.from(root.querySelectorAll('*')).filter((element) => {
        const rect = element.getBoundingClientRect();
        return rect.width > 0 && rect.height > 0 && getComputedStyle(element).visibility !== 'hidden';
      });
      for (const element of [root, ...visible]) {
        if (element.scrollHeight > element.clientHeight + 1 || element.scrollWidth > element.clientWidth + 1) {
          if (getComputedStyle(element).overflow !== 'visible' || element === root) problems.push(name(element) + ' is cut');
        }
        const rect = element.getBoundingClientRect();
        if (rect.left < box.left - 0.5 || rect.right > box.right + 0.5 || rect.bottom > box.bottom + 0.5) {
          problems.push(name(element) + ' leaves ' + rootSelector);
        }
      }
      // Leaves: elements that hold text or are controls, not their containers.
      const leaves = visible.filter((element) => ['P', 'BUTTON', 'INPUT', 'LABEL', 'H1', 'SELECT'].includes(element.tagName));
      for (let i = 0; i < leaves.length; i++) {
        for (let j = i + 1; j < leaves.length; j++) {
          if (leaves[i].contains(leaves[j]) || leaves[j].contains(leaves[i])) continue;
          const a = leaves[i].getBoundingClientRect();
          const b = leaves[j].getBoundingClientRect();
          const overlap = Math.min(a.right, b.right) - Math.max(a.left, b.left) > 0.5 &&
                          Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > 0.5;
          if (overlap) problems.push(name(leaves[i]) + ' lies over ' + name(leaves[j]));
        }
      }
      // The status line itself must not lie under the page's text.
      const status = document.getElementById('service');
      if (status) {
        const s = status.getBoundingClientRect();
        if (s.top < box.bottom && s.bottom > box.top && s.left < box.right && s.right > box.left) {
          problems.push('the status line lies over ' + rootSelector);
        }
      }
      return problems;
    }, selector);
  }

  async forgetSent() {
    await this.page.evaluate(() => { window.__fakeBridge.sent.length = 0; });
  }

  async shot(name) {
    fs.mkdirSync(artifactDir, { recursive: true });
    await this.page.screenshot({ path: path.join(artifactDir, name + '.png') });
  }

  // Every request went to a file of the pages folder (or to a picture the test named), and
  // the page reported no script error.
  assertClean(allowed = []) {
    for (const url of this.requests) {
      assert.ok(url.startsWith(uiUrl) || allowed.includes(url), 'request outside the pages folder: ' + url);
    }
    assert.deepEqual(this.problems, []);
  }

  async close() {
    for (const [event, handler] of Object.entries(this.handlers)) this.page.off(event, handler);
  }
}
