'use strict';
// The main window as the X server sees it, and the application menu as the
// application exports it on the session bus (GTK menus are drawn by GTK, so
// the bus is the one place to read them without pixel hunting).

const assert = require('node:assert/strict');
const { test } = require('node:test');

const { APPLICATION_ID } = require('./support/app');
const {
  callMethod, eventually, findWindows, mainWindow, run, runOk, windowGeometry, windowProperty,
} = require('./support/desktop');
const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 90_000;
const OBJECT_PATH = '/com/quillon/desktop';

test('the main window is titled Quillon, opens at 1280x800 and cannot shrink below 900x600', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    await launch({ url: server.url('blank.html') });
    const window = await mainWindow();

    // The title is the application's, not the page's ("blank").
    assert.match(await windowProperty(window, '_NET_WM_NAME'), /= "Quillon"$/m);
    assert.match(await windowProperty(window, 'WM_NORMAL_HINTS'), /program specified minimum size: 900 by 600/);
    const initial = await windowGeometry(window);
    assert.deepEqual([initial.width, initial.height], [1280, 800]);

    const settlesAt = (width, height) =>
      eventually(`the window at ${width}x${height}`, async () => {
        const { width: w, height: h } = await windowGeometry(window);
        return w === width && h === height;
      }, { timeoutMs: 10_000 });

    await run('xdotool', ['windowsize', window, '500', '400']);
    await settlesAt(900, 600);
    await run('xdotool', ['windowsize', window, '1000', '700']);
    await settlesAt(1000, 700);
    await run('xdotool', ['windowsize', window, '1200', '300']);
    await settlesAt(1200, 600);
  }),
);

// Reads the menu model that GtkApplication exports (org.gtk.Menus): menus
// are numbered (group, menu); items link to submenus and sections by number.
async function readMenu(appPath) {
  const groups = new Map();
  const menu = async (group, number) => {
    if (!groups.has(group)) {
      const [menus] = await callMethod(APPLICATION_ID, `${appPath}/menus/menubar`, 'org.gtk.Menus.Start', `[${group}]`);
      groups.set(group, menus);
    }
    const found = groups.get(group).find(([g, m]) => g === group && m === number);
    assert.ok(found, `menu ${group}/${number} is exported`);
    const items = [];
    for (const item of found[2]) {
      if (item[':section']) {
        items.push(...(await menu(...item[':section'])));
      } else {
        const submenu = item[':submenu'] ? await menu(...item[':submenu']) : undefined;
        items.push({ label: item.label, action: item.action, id: item.id, submenu });
      }
    }
    return items;
  };
  return menu(0, 0);
}

test('the Help menu ends with Check for Updates…, and menu items reach the application', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async ({ server, launch }) => {
    const app = await launch({ url: server.url('probe.html', { query: { name: 'page', invoke: 1 } }) });
    await server.waitFor('page');

    const menubar = await readMenu(OBJECT_PATH);
    const help = menubar.find((item) => item.label.replaceAll('_', '') === 'Help');
    assert.ok(help?.submenu, `a Help menu in ${JSON.stringify(menubar.map((item) => item.label))}`);
    const last = help.submenu.at(-1);
    assert.deepEqual(last, {
      label: 'Check for Updates\u2026',
      action: 'app.check-for-updates',
      id: 'check-for-updates',
      submenu: undefined,
    });
    const [[enabled]] = await callMethod(APPLICATION_ID, OBJECT_PATH, 'org.gtk.Actions.Describe', 'check-for-updates');
    assert.equal(enabled, true, 'the item is enabled');

    // Choosing it is what clicking it does: the application checks for
    // updates. A build without a release key cannot, and says so in a dialog.
    await callMethod(APPLICATION_ID, OBJECT_PATH, 'org.gtk.Actions.Activate', 'check-for-updates', '[]', '{}');
    await app.waitForLog(
      'Failed to check for updates: this build has no update signing key, so it cannot update itself',
    );
    const dialog = await eventually('the "Update Error" dialog', async () => (await findWindows('^Update Error$'))[0]);
    await runOk('xdotool', ['windowfocus', '--sync', dialog]);
    await runOk('xdotool', ['key', '--clearmodifiers', 'Return']);
    await eventually('the dialog to close', async () => (await findWindows('^Update Error$')).length === 0);

    // View > Reload loads the page again, and the new document has a
    // working bridge.
    await callMethod(APPLICATION_ID, OBJECT_PATH, 'org.gtk.Actions.Activate', 'reload', '[]', '{}');
    const reloaded = await server.waitFor('page', { nth: 2 });
    assert.deepEqual([reloaded.bridge, reloaded.devAuthPort], ['object', 0]);
  }),
);
