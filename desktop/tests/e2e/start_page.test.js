'use strict';
// The packaged start page (app://localhost/index.html) with the product's
// site out of reach, as on a machine without network: it must stay on screen
// and show its own error state, and Retry must start a new attempt. The page
// talks to nothing, so the test reads it off the screen: the error icon is
// the only #ef4444 on the page, the Retry button the only #10b981 in the
// error state.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const { click, eventually, findColour, mainWindow, screenshot } = require('./support/desktop');
const { scenario } = require('./support/scenario');

const ERROR_RED = '#ef4444';
const ACCENT_GREEN = '#10b981';

test('the start page shows its error state without network, and Retry tries again', { timeout: 120_000 }, (t) =>
  scenario(t.name, async ({ launch }) => {
    const shots = fs.mkdtempSync(path.join(os.tmpdir(), 'quillon-e2e-shots-'));
    t.after(() => fs.rmSync(shots, { recursive: true, force: true }));
    let count = 0;
    const look = async (window) => {
      const file = await screenshot(path.join(shots, `${(count += 1)}.png`), window);
      return {
        red: await findColour(file, ERROR_RED),
        green: await findColour(file, ACCENT_GREEN, { fuzz: '8%' }),
      };
    };

    const app = await launch({ url: 'app://localhost/index.html' });
    const window = await mainWindow();

    // The probe fails or times out (5 s), the navigation fails, and 3 s
    // later the page shows the error state; it must not be replaced by the
    // web view's own error page.
    const failed = await eventually('the error state', async () => {
      const seen = await look(window);
      return seen.red.pixels > 100 && seen.green.pixels > 100 ? seen : undefined;
    }, { timeoutMs: 30_000, intervalMs: 500 });
    const icon = failed.red.box;
    const button = failed.green.box;
    assert.ok(button.y > icon.y + icon.height, 'the Retry button is below the icon');

    // Retry shows the loading state (spinner, no icon) until the next
    // attempt fails the same way.
    await click(window, Math.round(button.x + button.width / 2), Math.round(button.y + button.height / 2));
    await eventually('the loading state after Retry', async () => {
      const seen = await look(window);
      return seen.red.pixels === 0 && seen.green.pixels > 0;
    }, { timeoutMs: 15_000, intervalMs: 250 });
    await eventually('the error state again', async () => (await look(window)).red.pixels > 100, {
      timeoutMs: 30_000,
      intervalMs: 500,
    });

    assert.equal(app.exit, null, 'the program is still running');
  }),
);
