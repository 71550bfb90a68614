'use strict';
// One test's world: the report server and the program instances it starts.
// Whatever happens, every instance is stopped and the server closed; when
// the body fails, a screenshot of the display and the output of every
// instance are kept for the failure report.

const fs = require('node:fs');
const path = require('node:path');

const { BUILD_DIR, launchApp } = require('./app');
const { screenshot } = require('./desktop');
const { ReportServer } = require('./server');

const ARTIFACTS_DIR = process.env.QUILLON_E2E_ARTIFACTS || path.join(BUILD_DIR, 'e2e-artifacts');

async function saveArtifacts(name, apps) {
  const stem = `${name.replace(/[^A-Za-z0-9]+/g, '-').replace(/^-|-$/g, '').slice(0, 80)}-${Date.now()}`;
  try {
    fs.mkdirSync(ARTIFACTS_DIR, { recursive: true });
    const saved = [await screenshot(path.join(ARTIFACTS_DIR, `${stem}.png`))];
    apps.forEach((app, index) => {
      const file = path.join(ARTIFACTS_DIR, `${stem}-${index}-${app.label}.log`);
      fs.writeFileSync(file, app.output);
      saved.push(file);
    });
    return saved;
  } catch (error) {
    return [`(artifacts not saved: ${error.message})`];
  }
}

async function scenario(name, body) {
  const apps = [];
  let server;
  const world = {
    get server() {
      return server;
    },
    async launch(options) {
      const app = await launchApp(options);
      apps.push(app);
      return app;
    },
  };
  try {
    server = await ReportServer.start();
    return await body(world);
  } catch (error) {
    const saved = await saveArtifacts(name, apps);
    const logs = apps.map((app) => `--- output of ${app.label} ---\n${app.output}`).join('\n');
    error.message += `\nartifacts: ${saved.join(', ')}\n${logs}`;
    throw error;
  } finally {
    // stop() and close() do not throw; each step runs whatever the others did.
    for (const app of apps.reverse()) await app.stop();
    if (server) await server.close();
  }
}

module.exports = { scenario };
