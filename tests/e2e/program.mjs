// Starts build/qov-desktop headless on a free loopback port with its own data
// directory, and ends it again. The program prints the interface address once
// its local API listens; that line is what the tests wait for.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const programPath = process.env.QOV_DESKTOP_BIN ?? path.join(repoRoot, 'build', 'qov-desktop');

export function freePort() {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

const running = new Set();
// Whatever ends this process (a failed assertion, an uncaught error), the
// programs it started end with it.
process.on('exit', () => {
  for (const child of running) child.kill('SIGKILL');
});

/**
 * Starts the program and resolves once it prints the interface address.
 * Returns { url, dataDir, output(), startedAt, stop() }.
 */
export async function startProgram({ adminPassword, env: extraEnv = {}, timeoutMs = 15_000 }) {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'qov-e2e-'));
  const port = await freePort();
  const env = {
    ...process.env,
    QOV_HEADLESS: '1',
    QOV_APP_DATA_DIR: dataDir,
    QOV_LOCAL_API_ADDR: `127.0.0.1:${port}`,
    QOV_ADMIN_PASSWORD: adminPassword,
    // Nothing answers here, so no test depends on a network.
    QOV_API_BASE_URL: 'http://127.0.0.1:9/qov/api/v1',
  };
  for (const name of ['QOV_SHOP_BASE_URL', 'QOV_SHOP_ACCESS_KEY', 'QOV_DEVICE_TOKEN', 'QOV_DISABLE_LOCAL_API']) {
    delete env[name];
  }
  // A test's own settings (`env`: a sync server, a store mode) go last.
  Object.assign(env, extraEnv);
  const startedAt = performance.now();
  const child = spawn(programPath, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  running.add(child);
  let output = '';
  const exited = new Promise((resolve) => child.on('exit', (code, signal) => resolve({ code, signal })));
  exited.then(() => running.delete(child));

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM');
      const timer = setTimeout(() => child.kill('SIGKILL'), 7_000);
      await exited;
      clearTimeout(timer);
    }
    rmSync(dataDir, { recursive: true, force: true });
  };

  const url = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`program printed no address within ${timeoutMs} ms:\n${output}`)), timeoutMs);
    const onData = (chunk) => {
      output += chunk.toString();
      const match = output.match(/desktop interface available at (http:\/\/\S+)/);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    exited.then(({ code, signal }) => {
      clearTimeout(timer);
      reject(new Error(`program ended (code ${code}, signal ${signal}) before it listened:\n${output}`));
    });
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
  }).catch(async (error) => {
    await stop();
    throw error;
  });

  const listeningAt = performance.now();
  return { url, dataDir, startedAt, listeningAt, output: () => output, stop };
}
