'use strict';

const test = require('node:test');
const assert = require('node:assert/strict');
const { loadStartPage, readStartPage, TEST_ORIGIN } = require('../test-support/start-page-harness');

const OFFLINE_MESSAGE = 'error: Unable to connect. Please check your internet connection.';
const CONNECTING = 'loading: Connecting to Quillon...';

test('before the load event the page shows its loading state', () => {
  const page = loadStartPage();
  assert.equal(page.visibleState(), 'loading: Loading Quillon...');
  assert.equal(page.elements['error-message'].textContent, 'Unable to connect to Quillon servers.');
  assert.equal(page.probes.length, 0);
});

test('the probe is a no-cors HEAD request to the origin', async () => {
  const page = loadStartPage();
  page.fire('load');
  await page.clock.advance(0);
  assert.equal(page.probes.length, 1);
  const { url, options } = page.probes[0];
  assert.equal(url, TEST_ORIGIN);
  assert.deepEqual(
    { method: options.method, mode: options.mode, cache: options.cache },
    { method: 'HEAD', mode: 'no-cors', cache: 'no-store' },
  );
  assert.ok(options.signal, 'the probe can be aborted');
});

test('connect outcomes', async (t) => {
  // online flag, how the probe ends, and what the page must do.
  const cases = [
    { name: 'probe answers while offline: navigate', online: false, probe: 'succeed', navigates: true },
    { name: 'probe fails while online: navigate anyway', online: true, probe: 'failNetwork', navigates: true },
    { name: 'probe fails while offline: error at once', online: false, probe: 'failNetwork', navigates: false },
  ];
  for (const { name, online, probe, navigates } of cases) {
    await t.test(name, async () => {
      const page = loadStartPage({ online });
      page.fire('load');
      await page.clock.advance(0);
      assert.equal(page.visibleState(), CONNECTING);
      page.probes[0][probe]();
      await page.clock.advance(0);
      if (!navigates) {
        assert.deepEqual(page.navigations, []);
        assert.equal(page.visibleState(), OFFLINE_MESSAGE);
        return;
      }
      assert.deepEqual(page.navigations, [TEST_ORIGIN]);
      await page.clock.advance(2999);
      assert.equal(page.visibleState(), CONNECTING, 'the navigation gets its grace period');
      await page.clock.advance(1);
      assert.equal(page.visibleState(), OFFLINE_MESSAGE, 'a page still shown after 3 s reports the failure');
    });
  }
});

test('a probe without an answer is aborted after 5 seconds', async () => {
  const page = loadStartPage({ online: false });
  page.fire('load');
  await page.clock.advance(4999);
  assert.equal(page.probes[0].aborted, false);
  assert.equal(page.visibleState(), CONNECTING);
  await page.clock.advance(1);
  assert.equal(page.probes[0].aborted, true);
  assert.equal(page.visibleState(), OFFLINE_MESSAGE);
});

test('Retry and coming back online start a new attempt that replaces the old one', async (t) => {
  await t.test('Retry during a probe aborts it and ignores its outcome', async () => {
    const page = loadStartPage({ online: false });
    page.fire('load');
    await page.clock.advance(1000);
    page.elements.retry.dispatch('click');
    await page.clock.advance(0);
    assert.equal(page.probes.length, 2);
    assert.equal(page.probes[0].aborted, true);
    assert.equal(page.visibleState(), CONNECTING, "the old probe's failure shows no error");
    // The new probe's own 5-second limit counts from the retry.
    await page.clock.advance(4999);
    assert.equal(page.visibleState(), CONNECTING);
    page.probes[1].succeed();
    await page.clock.advance(0);
    assert.deepEqual(page.navigations, [TEST_ORIGIN]);
  });

  await t.test('Retry during the navigation grace period cancels the old timer', async () => {
    const page = loadStartPage({ online: true });
    page.fire('load');
    await page.clock.advance(0);
    page.probes[0].succeed();
    await page.clock.advance(2000);
    page.elements.retry.dispatch('click');
    await page.clock.advance(1500);
    assert.equal(page.visibleState(), CONNECTING, 'the first attempt no longer shows its error');
    assert.equal(page.clock.timers.size, 1, 'only the new probe limit is pending');
  });

  await t.test('the online event retries from the error state', async () => {
    const page = loadStartPage({ online: false });
    page.fire('load');
    await page.clock.advance(0);
    page.probes[0].failNetwork();
    await page.clock.advance(0);
    assert.equal(page.visibleState(), OFFLINE_MESSAGE);
    page.navigator.onLine = true;
    page.fire('online');
    await page.clock.advance(0);
    assert.equal(page.visibleState(), CONNECTING);
    page.probes[1].succeed();
    await page.clock.advance(0);
    assert.deepEqual(page.navigations, [TEST_ORIGIN]);
  });
});

test('the page is self-contained and has one build placeholder', () => {
  const html = readStartPage();
  // configure_file replaces every @NAME@ sequence; only the origin may be one.
  assert.deepEqual(html.match(/@[A-Za-z0-9_/.+-]+@/g), ['@QUILLON_PRODUCTION_ORIGIN@']);
  assert.equal((html.match(/<script\b/g) || []).length, 1);
  assert.doesNotMatch(html, /<script[^>]*\bsrc=|<link\b|<img\b|url\(|@import/, 'no external resources');
  for (const text of ['<title>Quillon</title>', 'Connection Failed', '>Retry<']) {
    assert.ok(html.includes(text), text);
  }
});
