// The score card page as Chromium draws it, at the two sides of the 768px
// breakpoint and at a phone's and a desktop's width, served by the real
// program on a loopback port.

import { after, before, describe, test } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { accessSync, constants, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { delimiter, dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

const repo = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
const screenshots = process.env.TALLYCARD_SCREENSHOTS ?? join(repo, 'build', 'screenshots');

function executable(path) {
  try {
    accessSync(path, constants.X_OK);
    return true;
  } catch {
    return false;
  }
}

function findProgram() {
  if (process.env.TALLYCARD_BIN) return process.env.TALLYCARD_BIN;
  const built = [join(repo, 'build', 'tallycard'), join(repo, 'build', 'src', 'tallycard')];
  return built.find(executable) ?? built[0];
}

function findChromium() {
  if (process.env.TALLYCARD_CHROMIUM) return process.env.TALLYCARD_CHROMIUM;
  for (const dir of (process.env.PATH ?? '').split(delimiter)) {
    for (const name of ['chromium', 'chromium-browser']) {
      if (dir && executable(join(dir, name))) return join(dir, name);
    }
  }
  throw new Error('no chromium on PATH; set TALLYCARD_CHROMIUM');
}

function freePort() {
  return new Promise((done, fail) => {
    const probe = createServer();
    probe.once('error', fail);
    probe.listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => done(port));
    });
  });
}

// Starts the program and resolves once it answers on its port; rejects with
// its standard error if it ends first or stays silent for ten seconds.
async function startProgram() {
  const port = await freePort();
  const child = spawn(findProgram(), ['-h', '127.0.0.1', '-p', String(port)], {
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  let stderr = '';
  let exited = null;
  child.stderr.on('data', (chunk) => { stderr += chunk; });
  child.on('exit', (code, signal) => { exited = signal ?? code; });
  child.on('error', (err) => { exited = err.message; });
  // However the run ends, the program does not outlive it.
  process.on('exit', () => { if (exited === null) child.kill('SIGKILL'); });
  const base = `http://127.0.0.1:${port}`;
  const deadline = Date.now() + 10_000;
  while (Date.now() < deadline) {
    if (exited !== null) throw new Error(`tallycard ended (${exited}) before answering:\n${stderr}`);
    try {
      const answer = await fetch(`${base}/hello`, { signal: AbortSignal.timeout(1000) });
      await answer.arrayBuffer();
      return { base, stop: () => child.kill('SIGTERM') };
    } catch {
      await new Promise((wake) => setTimeout(wake, 100));
    }
  }
  child.kill('SIGKILL');
  throw new Error(`tallycard did not answer on ${base} within 10s:\n${stderr}`);
}

let server;
let browser;

before(async () => {
  server = process.env.TALLYCARD_URL
    ? { base: process.env.TALLYCARD_URL.replace(/\/$/, ''), stop: () => {} }
    : await startProgram();
  // Playwright gives every launch a fresh profile directory of its own.
  browser = await chromium.launch({
    executablePath: findChromium(),
    headless: true,
    chromiumSandbox: process.getuid?.() !== 0, // the sandbox refuses to run as root
    args: [
      '--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
  mkdirSync(screenshots, { recursive: true });
});

after(async () => {
  await browser?.close();
  server?.stop();
});

// Opens the page at one viewport size and records every request, every
// failed or unsuccessful answer and every console error on the way.
async function openPage(width, height) {
  const context = await browser.newContext({ viewport: { width, height } });
  const page = await context.newPage();
  const seen = { requests: [], failures: [], errors: [] };
  page.on('request', (r) => seen.requests.push(new URL(r.url()).pathname));
  page.on('requestfailed', (r) => seen.failures.push(`${r.url()}: ${r.failure()?.errorText}`));
  page.on('response', (r) => { if (r.status() >= 400) seen.failures.push(`${r.url()}: ${r.status()}`); });
  page.on('console', (m) => { if (m.type() === 'error') seen.errors.push(m.text()); });
  page.on('pageerror', (e) => seen.errors.push(e.message));
  const answer = await page.goto(`${server.base}/`, { waitUntil: 'load' });
  await page.evaluate(() => document.fonts.ready);
  return { context, page, seen, status: answer.status() };
}

function boxOf(page, selector) {
  return page.$eval(selector, (el) => {
    const r = el.getBoundingClientRect();
    const cs = getComputedStyle(el);
    return {
      x: r.x, y: r.y, width: r.width, height: r.height,
      background: cs.backgroundColor,
      radii: [cs.borderTopLeftRadius, cs.borderTopRightRadius,
        cs.borderBottomRightRadius, cs.borderBottomLeftRadius],
      shadow: cs.boxShadow,
    };
  });
}

function near(actual, expected, what) {
  assert.ok(Math.abs(actual - expected) <= 0.5, `${what}: ${actual}, want ${expected}`);
}

const kRows = [
  { name: 'Reaction', score: '80', triple: '0deg 100% 67%', icon: '/static/public/images/icon-reaction.svg',
    label: 'rgb(255, 87, 87)', tint: 'rgba(255, 87, 87, 0.05)' },
  { name: 'Memory', score: '92', triple: '39deg 100% 56%', icon: '/static/public/images/icon-memory.svg',
    label: 'rgb(255, 176, 31)', tint: 'rgba(255, 176, 31, 0.05)' },
  { name: 'Verbal', score: '61', triple: '166deg 100% 37%', icon: '/static/public/images/icon-verbal.svg',
    label: 'rgb(0, 189, 145)', tint: 'rgba(0, 189, 145, 0.05)' },
  { name: 'Visual', score: '72', triple: '234deg 85% 45%', icon: '/static/public/images/icon-visual.svg',
    label: 'rgb(17, 37, 212)', tint: 'rgba(17, 37, 212, 0.05)' },
];

const kViewports = [
  { width: 375, height: 812, wide: false, shot: 'mobile-375.png' },
  { width: 767, height: 900, wide: false },
  { width: 768, height: 900, wide: true },
  { width: 1440, height: 900, wide: true, shot: 'desktop-1440.png' },
];

for (const view of kViewports) {
  describe(`${view.width}x${view.height}`, () => {
    let opened;
    before(async () => {
      opened = await openPage(view.width, view.height);
      if (view.shot) await opened.page.screenshot({ path: join(screenshots, view.shot), fullPage: true });
    });
    after(() => opened?.context.close());

    test('loads with no failed request and no console error', () => {
      assert.equal(opened.status, 200);
      assert.deepEqual(opened.seen.failures, []);
      assert.deepEqual(opened.seen.errors, []);
      assert.ok(opened.seen.requests.includes('/static/public/out.css'));
    });

    if (view.wide) {
      test('the card is a white, rounded, shadowed 715x500 panel in the centre', async () => {
        const card = await boxOf(opened.page, 'article');
        near(card.width, 715, 'width');
        near(card.height, 500, 'height');
        near(card.x, (view.width - 715) / 2, 'left');
        near(card.y, (view.height - 500) / 2, 'top');
        assert.equal(card.background, 'rgb(255, 255, 255)');
        assert.deepEqual(card.radii, ['27px', '27px', '27px', '27px']);
        assert.match(card.shadow, /rgba\(200, 199, 255, 0\.5\) 0px 25px 50px -12px/);
        assert.doesNotMatch(card.shadow, /rgba\(0, 0, 0, 0\.25\)/);
      });

      test('the panes stand side by side, half the card each', async () => {
        const card = await boxOf(opened.page, 'article');
        const results = await boxOf(opened.page, '#results-pane');
        const summary = await boxOf(opened.page, '#summary-pane');
        for (const pane of [results, summary]) {
          near(pane.width, 357.5, 'pane width');
          near(pane.height, 500, 'pane height');
          near(pane.y, card.y, 'pane top');
        }
        near(results.x, card.x, 'results left');
        near(summary.x, card.x + 357.5, 'summary left');
        assert.deepEqual(results.radii, ['27px', '27px', '27px', '27px']);
      });
    } else {
      test('the panes stack and fill the width, with no card around them', async () => {
        const card = await boxOf(opened.page, 'article');
        const results = await boxOf(opened.page, '#results-pane');
        const summary = await boxOf(opened.page, '#summary-pane');
        near(card.x, 0, 'card left');
        near(card.width, view.width, 'card width');
        assert.equal(card.background, 'rgba(0, 0, 0, 0)');
        assert.equal(card.shadow, 'none');
        for (const pane of [results, summary]) {
          near(pane.x, 0, 'pane left');
          near(pane.width, view.width, 'pane width');
        }
        near(summary.y, results.y + results.height, 'summary below results');
        assert.deepEqual(results.radii, ['0px', '0px', '27px', '27px']);
      });
    }

    test('the two gradients: a 50% solid stop on the pane, an even blend in the circle', async () => {
      const images = await opened.page.evaluate(() => [
        getComputedStyle(document.querySelector('#results-pane')).backgroundImage,
        getComputedStyle(document.querySelector('#results-pane > div')).backgroundImage,
      ]);
      assert.deepEqual(images, [
        'linear-gradient(to top, rgb(46, 43, 233) 50%, rgb(120, 87, 255))',
        'linear-gradient(to top, rgba(78, 33, 202, 0.6), rgba(36, 33, 202, 0.75))',
      ]);
    });

    test('text is set in HankenGrotesk with the three static faces loaded', async () => {
      const fonts = await opened.page.evaluate(() => ({
        family: getComputedStyle(document.querySelector('article')).fontFamily,
        faces: [...document.fonts].map((f) => ({
          family: f.family.replace(/^["']|["']$/g, ''), weight: f.weight, status: f.status,
        })),
        ready: [400, 700, 800].map((w) => document.fonts.check(`${w} 16px HankenGrotesk`)),
      }));
      assert.equal(fonts.family, 'HankenGrotesk, sans-serif');
      assert.deepEqual(fonts.faces, [
        { family: 'HankenGrotesk', weight: '400', status: 'loaded' },
        { family: 'HankenGrotesk', weight: '700', status: 'loaded' },
        { family: 'HankenGrotesk', weight: '800', status: 'loaded' },
      ]);
      assert.deepEqual(fonts.ready, [true, true, true]);
      const fontRequests = opened.seen.requests.filter((p) => p.startsWith('/static/public/fonts/')).sort();
      assert.deepEqual(fontRequests, [
        '/static/public/fonts/static/HankenGrotesk-Bold.ttf',
        '/static/public/fonts/static/HankenGrotesk-ExtraBold.ttf',
        '/static/public/fonts/static/HankenGrotesk-Medium.ttf',
      ]);
    });

    test('each category row: its icon, its label colour and its tint', async () => {
      const rows = await opened.page.$$eval('dl > div', (divs) => divs.map((div) => {
        const img = div.querySelector('img');
        const dt = div.querySelector('dt');
        return {
          name: dt.textContent,
          score: div.querySelector('strong').textContent,
          triple: getComputedStyle(div).getPropertyValue('--summary-item-color-var').trim(),
          icon: img.getAttribute('src'),
          loaded: [img.complete, img.naturalWidth, img.naturalHeight],
          label: getComputedStyle(dt).color,
          tint: getComputedStyle(div).backgroundColor,
        };
      }));
      assert.deepEqual(rows, kRows.map((r) => ({ ...r, loaded: [true, 20, 20] })));
    });
  });
}
