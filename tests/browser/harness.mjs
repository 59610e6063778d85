// Runs the real program with a temporary installation and opens its main
// window in Debian's chromium. Every test gets its own program and browser,
// and both are always stopped.
import { spawn } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, writeFileSync, readFileSync, existsSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { chromium } from 'playwright-core';

// The build folder holds app/velmorant (set by CTest).
export const buildDir = process.env.VELMORANT_BUILD ?? new URL('../../build', import.meta.url).pathname;
const chromiumPath = process.env.VELMORANT_CHROMIUM ?? '/usr/bin/chromium';

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

function waitForLine(child, pattern, limitMs) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no "${pattern}" within ${limitMs} ms:\n${seen}`)), limitMs);
    const look = (chunk) => {
      seen += chunk.toString();
      const found = seen.match(pattern);
      if (found) {
        clearTimeout(timer);
        child.stdout.off('data', look);
        resolve(found);
      }
    };
    child.stdout.on('data', look);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`velmorant exited with ${code} before its main window was up:\n${seen}`));
    });
  });
}

function runProgram(args, env) {
  return new Promise((resolve, reject) => {
    const child = spawn(join(buildDir, 'app', 'velmorant'), args, { env, stdio: ['ignore', 'ignore', 'pipe'] });
    let stderr = '';
    child.stderr.on('data', (chunk) => { stderr += chunk.toString(); });
    child.once('error', reject);
    child.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`velmorant ${args[0]}: ${code} ${stderr}`))));
  });
}

async function importBeforeStart(home, env, texts) {
  if (texts.length === 0) return;
  const folder = join(home, 'imports');
  mkdirSync(folder, { recursive: true });
  const paths = texts.map((text, index) => {
    const path = join(folder, `${index}.vlm`);
    writeFileSync(path, text);
    return path;
  });
  // The first makes the installation's key; the others share it.
  await runProgram([paths[0], 'SILENT_MODE_START'], env);
  for (let i = 1; i < paths.length; i += 4) {
    await Promise.all(paths.slice(i, i + 4).map((path) => runProgram([path, 'SILENT_MODE_START'], env)));
  }
}

// A running program with its main window and a browser page logged in.
// `registry` adds lines to the settings file (INI text, keys under
// HKEY_LOCAL_MACHINE\Software\Velmorant\...); `files` are written into the
// installation before the start (relative path -> contents); `imports`
// are notification texts the command line imports before the start (many
// at once, far quicker than through the window).
export async function startVelmorant({ registry = '', files = {}, env = {}, imports = [] } = {}) {
  const home = mkdtempSync(join(tmpdir(), 'velmorant-ui-'));
  const port = await freePort();
  mkdirSync(join(home, 'db'), { recursive: true });
  writeFileSync(join(home, 'registry.ini'),
    `[HKEY_LOCAL_MACHINE\\Software\\Velmorant\\settings]\nuiPort=${port}\n${registry}`);
  for (const [name, contents] of Object.entries(files)) {
    mkdirSync(join(home, name, '..'), { recursive: true });
    writeFileSync(join(home, name), contents);
  }
  const programEnv = {
    ...process.env,
    VELMORANT_HOME: home,
    VELMORANT_REGISTRY: join(home, 'registry.ini'),
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_DATA_HOME: join(home, 'share'),
    XDG_RUNTIME_DIR: join(home, 'run'),
    // No desktop session: pop-ups go to the pages only.
    DBUS_SESSION_BUS_ADDRESS: 'disabled:',
    // A crash must fail the test, not restart the program in a folder
    // the harness is about to remove.
    VELMORANT_SUPERVISED: '1',
    ...env,
  };
  try {
    await importBeforeStart(home, programEnv, imports);
  } catch (error) {
    rmSync(home, { recursive: true, force: true });
    throw error;
  }
  const child = spawn(join(buildDir, 'app', 'velmorant'), [], {
    env: programEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  child.stderr.on('data', (chunk) => { stderr += chunk.toString(); });
  const stopProgram = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      const exited = new Promise((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 10000);
      await exited;
      clearTimeout(timer);
    }
  };
  let browser;
  try {
    const [, entryUrl] = await waitForLine(child, /Main window: (\S+)/, 20000);
    browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: ['--no-sandbox', '--disable-gpu', '--disable-dev-shm-usage'],
    });
    const context = await browser.newContext({ viewport: { width: 1280, height: 800 }, acceptDownloads: true });
    const page = await context.newPage();
    await page.goto(entryUrl);
    const origin = new URL(entryUrl).origin;
    const token = new URL(entryUrl).searchParams.get('token');
    return {
      home, port, origin, token, page, context, browser, child,
      stderr: () => stderr,
      dataFolder: join(home, 'db'),
      readFile: (name) => readFileSync(join(home, name), 'utf8'),
      exists: (name) => existsSync(join(home, name)),
      async stop() {
        await browser?.close().catch(() => {});
        await stopProgram();
        rmSync(home, { recursive: true, force: true });
      },
    };
  } catch (error) {
    await browser?.close().catch(() => {});
    await stopProgram();
    rmSync(home, { recursive: true, force: true });
    throw error;
  }
}

// Saves a screenshot of the page into docs/screenshots when asked to
// (VELMORANT_SCREENSHOTS=1), for the documentation.
export async function screenshot(page, name) {
  if (process.env.VELMORANT_SCREENSHOTS !== '1') return;
  const folder = new URL('../../docs/screenshots/', import.meta.url).pathname;
  mkdirSync(folder, { recursive: true });
  await page.screenshot({ path: join(folder, `${name}.png`) });
}
