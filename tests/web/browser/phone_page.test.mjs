// The phone checklist page in headless Chromium, loaded from the station's running server.
// Run by tests/web/test_phone_page_browser.cpp, which serves the pages and passes their URLs:
//   VANTOREL_PAGE_URL        tent `Tom's <Aid> & "Co"`, runners 4, 9 and 11 with markup in their names
//   VANTOREL_MARKUP_BIB_URL  runners 5 and `<b>7&` (a bib that looks like markup)
//   VANTOREL_EMPTY_URL       nobody checked in
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

const PAGE_URL = process.env.VANTOREL_PAGE_URL;
const MARKUP_BIB_URL = process.env.VANTOREL_MARKUP_BIB_URL;
const EMPTY_URL = process.env.VANTOREL_EMPTY_URL;
const CHROMIUM = process.env.VANTOREL_CHROMIUM || '/usr/bin/chromium';

const ASK = 'Check who is present - unchecked runners get listed here for check-out.';

let context;
let profile;

before(async () => {
  assert.ok(PAGE_URL && MARKUP_BIB_URL && EMPTY_URL, 'page URLs must be given in the environment');
  profile = mkdtempSync(join(tmpdir(), 'vantorel-chromium-'));
  // The profile folder is Chromium's --user-data-dir: fresh for every run.
  context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: [
      '--headless', '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run',
      '--disable-background-networking', '--disable-component-update', '--disable-sync',
    ],
  });
});

after(async () => {
  await context?.close();
  if (profile) rmSync(profile, { recursive: true, force: true });
});

async function open(url) {
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('dialog', (d) => { errors.push('dialog: ' + d.message()); d.dismiss(); });
  const response = await page.goto(url);
  assert.equal(response.status(), 200);
  return { page, errors };
}

const needout = (page) => page.locator('#needout');
const row = (page, bib) => page.locator(`#runners input[data-bib="${bib}"]`);

test('names with quotes, angle brackets and ampersands show as text', async () => {
  const { page, errors } = await open(PAGE_URL);
  assert.equal(await page.title(), 'Vantorel - Tom\'s <Aid> & "Co"');
  assert.equal(await page.locator('h1').textContent(), 'Tom\'s <Aid> & "Co"');
  assert.equal(await page.locator('.count').textContent(), 'In list: 3');
  assert.deepEqual(await page.locator('#runners .bib').allTextContents(), ['4', '9', '11']);
  assert.deepEqual(await page.locator('#runners .name').allTextContents(), [
    'O\'Neil & "Sons", <b>Al</b>',
    '<img src=x onerror="window.__pwned=1">, Zo\u00EB',
    'Smith, <script>window.__pwned=2</script>',
  ]);
  assert.deepEqual(await page.locator('#runners .age').allTextContents(), ['<i>40</i>', '33']);
  // Nothing in a name became an element, and no injected script ran.
  assert.equal(await page.locator('#runners b, #runners img, #runners script, #runners i').count(), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.deepEqual(errors, []);
  await page.close();
});

test('ticking runners lists the unticked ones as needing check-out', async () => {
  const { page, errors } = await open(PAGE_URL);
  assert.ok(await needout(page).isVisible());
  assert.equal(await needout(page).textContent(), ASK);

  await row(page, '9').check();
  assert.equal(await needout(page).textContent(), 'Needs check-out (2): 4, 11');

  // Tapping anywhere on a row toggles its box.
  await page.locator('#runners li', { hasText: 'Smith' }).locator('.name').click();
  assert.ok(await row(page, '11').isChecked());
  assert.equal(await needout(page).textContent(), 'Needs check-out (1): 4');

  await row(page, '4').check();
  assert.equal(await needout(page).textContent(), 'Needs check-out (0): ');

  await row(page, '9').uncheck();
  assert.equal(await needout(page).textContent(), 'Needs check-out (1): 9');

  await row(page, '4').uncheck();
  await row(page, '11').uncheck();
  assert.equal(await needout(page).textContent(), ASK);
  assert.deepEqual(errors, []);
  await page.close();
});

test('Refresh reloads the page and forgets the ticks', async () => {
  const { page } = await open(PAGE_URL);
  await row(page, '4').check();
  assert.equal(await needout(page).textContent(), 'Needs check-out (2): 9, 11');
  await Promise.all([page.waitForEvent('load'), page.locator('button.refresh').click()]);
  assert.equal(await page.locator('button.refresh').textContent(), '\u21BB Refresh');
  assert.equal(await row(page, '4').isChecked(), false);
  assert.equal(await needout(page).textContent(), ASK);
  await page.close();
});

test('a bib that looks like markup is listed as text in the need-out box', async () => {
  const { page, errors } = await open(MARKUP_BIB_URL);
  assert.deepEqual(await page.locator('#runners .bib').allTextContents(), ['5', '<b>7&']);
  await row(page, '5').check();
  assert.equal(await needout(page).textContent(), 'Needs check-out (1): <b>7&');
  assert.equal(await needout(page).locator('b').count(), 0);
  assert.deepEqual(errors, []);
  await page.close();
});

test('with nobody checked in the list says so and the need-out box is hidden', async () => {
  const { page, errors } = await open(EMPTY_URL);
  assert.equal(await page.locator('#runners li.empty').textContent(), 'No one currently checked in.');
  assert.equal(await page.locator('.count').textContent(), 'In list: 0');
  assert.equal(await page.locator('#runners input').count(), 0);
  assert.equal(await needout(page).isVisible(), false);
  assert.deepEqual(errors, []);
  await page.close();
});

test('GET on another path gives the same page; POST and PUT get 501', async () => {
  const { page } = await open(new URL('/favicon.ico', PAGE_URL).href);
  assert.equal(await page.locator('.count').textContent(), 'In list: 3');
  const statuses = await page.evaluate(async () => {
    const post = await fetch('/', { method: 'POST', body: 'tick=9' });
    const put = await fetch('/x', { method: 'PUT', body: 'x' });
    return [post.status, put.status];
  });
  assert.deepEqual(statuses, [501, 501]);
  await page.close();
});
