// Starts the development sync server (build/qov-devsync) on a
// free loopback port and ends it again.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { freePort } from './program.mjs';

const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
export const devsyncPath = process.env.QOV_DEVSYNC_BIN ?? path.join(repoRoot, 'build', 'qov-devsync');

/** Resolves with { baseUrl, stop() } once the server prints its address. */
export async function startDevSync({ seed = 0, timeoutMs = 10_000 } = {}) {
  const port = await freePort();
  const args = [`127.0.0.1:${port}`];
  if (seed > 0) args.push('--seed', String(seed));
  const child = spawn(devsyncPath, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  process.on('exit', () => child.kill('SIGKILL'));
  const exited = new Promise((resolve) => child.on('exit', resolve));
  let output = '';
  const baseUrl = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`qov-devsync printed no address:\n${output}`)), timeoutMs);
    const onData = (chunk) => {
      output += chunk.toString();
      const match = output.match(/listening on (http:\/\/\S+)/);
      if (match) {
        clearTimeout(timer);
        resolve(match[1]);
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
    child.on('error', (error) => {
      clearTimeout(timer);
      reject(error);
    });
  });
  return {
    baseUrl,
    output: () => output,
    stop: async () => {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill('SIGTERM');
        await exited;
      }
    },
  };
}
