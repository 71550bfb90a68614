'use strict';
// Picking and saving through the real native dialogs. With no desktop
// portal on the test bus the program shows GTK's own file chooser, which
// xdotool drives like a user: Ctrl+L and a typed path to choose, Escape to
// cancel. The page keeps calling commands while a dialog is open.

const assert = require('node:assert/strict');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');
const { test } = require('node:test');

const { eventually, mainWindow, run, sleep, windowGeometry } = require('./support/desktop');
const { scenario } = require('./support/scenario');

const TEST_TIMEOUT_MS = 120_000;
const PNG = Buffer.from('89504e470d0a1a0a0000000d49484452', 'hex');

function scratchFolder(t) {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), 'qlf-'));
  t.after(() => fs.rmSync(folder, { recursive: true, force: true }));
  return folder;
}

// The file chooser: the visible window of the display that is not the main
// window, once it exists.
async function dialogWindow(main) {
  return eventually(
    'the file dialog',
    async () => {
      // GTK keeps small helper windows (popups, completion lists) too; the
      // dialog is the largest of the others.
      let largest;
      for (const id of (await visibleWindows()).filter((other) => other !== main)) {
        const { width, height } = await windowGeometry(id).catch(() => ({ width: 0, height: 0 }));
        if (width * height > 200 * 200 && (!largest || width * height > largest.area)) largest = { id, area: width * height };
      }
      return largest?.id;
    },
    { timeoutMs: 20_000 },
  );
}

async function keys(windowId, ...sequence) {
  await run('xdotool', ['windowfocus', '--sync', windowId]);
  for (const key of sequence) await run('xdotool', ['key', '--clearmodifiers', key]);
}

// Typed in one burst: the chooser's location entry completes names inline
// as they are typed, and a completion that arrives between two slowly typed
// keys can swallow one of them.
async function typeText(windowId, text) {
  await run('xdotool', ['windowfocus', '--sync', windowId]);
  await run('xdotool', ['type', '--delay', '1', text]);
}

// Confirms what was typed. The location entry may still be completing the
// typed path when the first Return arrives, so Return is repeated until the
// page reports the dialog's answer.
async function confirm(server, id, name) {
  await sleep(300);
  await eventually('the dialog to accept the typed path', async () => {
    if (server.named(name).length > 0) return true;
    await keys(id, 'Return');
    await sleep(700);
    return server.named(name).length > 0;
  });
}

async function visibleWindows() {
  const { stdout } = await run('xdotool', ['search', '--onlyvisible', '--name', '.*']);
  return stdout.split('\n').filter(Boolean);
}

// The program works in `cwd`, where GTK's save dialog opens: accepting the
// proposed name there needs no typed path.
async function openPage(world, query, cwd) {
  const app = await world.launch({ url: world.server.url('local-files.html', { query }), cwd });
  const main = await mainWindow();
  // The page calls another command while the dialog is open, and it is answered.
  const whileOpen = await world.server.waitFor(`${query.name}-while-open`);
  assert.equal(whileOpen.whileOpen.ok, true, 'a command is answered while the dialog is open');
  const dialog = await dialogWindow(main);
  // Give the chooser a moment to finish building its widgets.
  await sleep(500);
  return { app, dialog };
}

test('a file picked in the open dialog is described, previewed and read', { timeout: TEST_TIMEOUT_MS }, (t) => {
  const folder = scratchFolder(t);
  const picture = path.join(folder, 'Chart.PNG');
  fs.writeFileSync(picture, PNG);
  fs.writeFileSync(path.join(folder, 'unpicked.txt'), 'not picked');
  return scenario(t.name, async (world) => {
    const { dialog } = await openPage(world, { name: 'pick', act: 'pick' });
    await keys(dialog, 'ctrl+l');
    await typeText(dialog, picture);
    await confirm(world.server, dialog, 'pick');
    const result = await world.server.waitFor('pick');
    assert.equal(result.ok, true, JSON.stringify(result));
    assert.deepEqual(result.value.picked, [picture]);
    const [file] = result.value.files;
    assert.deepEqual(file.metadata, {
      ok: true,
      value: {
        path: picture,
        name: 'Chart.PNG',
        mediaType: 'image/png',
        size: PNG.length,
        lastModified: Math.trunc(fs.statSync(picture).mtimeMs),
      },
    });
    assert.equal(file.preview.value.base64, PNG.toString('base64'));
    assert.equal(file.full.value.base64, PNG.toString('base64'));
  });
});

test('Escape cancels the open dialog with an empty list', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async (world) => {
    const { dialog } = await openPage(world, { name: 'pick-cancel', act: 'pick' });
    await keys(dialog, 'Escape');
    const result = await world.server.waitFor('pick-cancel');
    assert.deepEqual([result.ok, result.value], [true, { picked: [], files: [] }]);
  }),
);

test('the save dialog proposes the name and writes the chosen file', { timeout: TEST_TIMEOUT_MS }, (t) => {
  const folder = scratchFolder(t);
  const target = path.join(folder, 'report.md');
  fs.writeFileSync(path.join(folder, 'other.txt'), 'stays');
  return scenario(t.name, async (world) => {
    const { dialog } = await openPage(
      world,
      { name: 'save', act: 'save', filename: '../../drafts/report.md', content: '# Report\nsaved through the dialog\n' },
      folder,
    );
    // The name field holds the proposed name, the final component of the
    // page's file name, in the program's working folder.
    await confirm(world.server, dialog, 'save');
    const result = await world.server.waitFor('save');
    assert.deepEqual([result.ok, result.value], [true, target]);
    assert.equal(fs.readFileSync(target, 'utf8'), '# Report\nsaved through the dialog\n');
    assert.deepEqual(fs.readdirSync(folder).sort(), ['other.txt', 'report.md'], 'no temporary file is left');
  });
});

test('Escape cancels the save dialog with null and writes nothing', { timeout: TEST_TIMEOUT_MS }, (t) =>
  scenario(t.name, async (world) => {
    const { dialog } = await openPage(world, { name: 'save-cancel', act: 'save', filename: 'report.md', content: 'x' });
    await keys(dialog, 'Escape');
    const result = await world.server.waitFor('save-cancel');
    assert.deepEqual([result.ok, result.value], [true, null]);
  }),
);

test('the workspace keeps a long paste, attaches a picked image with its preview and saves a report', { timeout: TEST_TIMEOUT_MS }, (t) => {
  const folder = scratchFolder(t);
  const picture = path.join(folder, 'chart.png');
  fs.writeFileSync(picture, PNG);
  return scenario(t.name, async (world) => {
    const app = await world.launch({ url: world.server.url('workspace-attachments.html'), cwd: folder });
    const main = await mainWindow();

    const pasted = await world.server.waitFor('pasted');
    assert.equal(pasted.composer, '', 'the long paste did not go into the composer');
    assert.equal(pasted.tray.length, 1);
    assert.equal(pasted.tray[0].kind, 'generated');
    assert.equal(pasted.tray[0].error, null);
    const kept = path.join(app.home, 'data', 'com.quillon.desktop', 'generated-text-attachments', pasted.attachmentId, 'pasted_content.txt');
    assert.equal(fs.readFileSync(kept, 'utf8').length, pasted.pastedLength);

    let dialog = await dialogWindow(main);
    await sleep(500);
    await keys(dialog, 'ctrl+l');
    await typeText(dialog, picture);
    await confirm(world.server, dialog, 'attached');
    const attached = await world.server.waitFor('attached');
    assert.equal(attached.tray.length, 2);
    assert.deepEqual(attached.tray[1], {
      kind: 'local',
      name: `chart.png (${PNG.length} B)`,
      image: `data:image/png;base64,${PNG.toString('base64')}`,
      text: null,
      error: null,
    });

    dialog = await dialogWindow(main);
    await sleep(500);
    await confirm(world.server, dialog, 'saved');
    const saved = await world.server.waitFor('saved');
    const reportFile = path.join(folder, 'quillon-report.md');
    assert.deepEqual([saved.state, saved.status], ['done', `Saved to ${reportFile}`]);
    assert.match(fs.readFileSync(reportFile, 'utf8'), /^# Quillon conversation\n[\s\S]*Summarise the chart/);
  });
});
