// The desktop's keyring as the program sees it, through secret-tool: the device token stored
// under the program's identifier, as a binding would leave it.
import { spawn } from 'node:child_process';
import { APP_ID } from './harness.js';

function secretTool(desktop, args, input = '') {
  return new Promise((resolve, reject) => {
    const child = spawn('secret-tool', args, { env: desktop.env, stdio: ['pipe', 'pipe', 'ignore'] });
    let out = '';
    child.stdout.on('data', (d) => { out += d; });
    child.on('error', reject);
    child.on('exit', () => resolve(out.trim()));
    child.stdin.end(input);
  });
}

const ITEM = ['service', APP_ID, 'account', 'device-token'];

/** Stores the device token, as a confirmed binding does. */
export const storeToken = (desktop, token) => secretTool(desktop, ['store', '--label=desktop pet', ...ITEM], token);

/** The stored device token, or '' when there is none. */
export const storedToken = (desktop) => secretTool(desktop, ['lookup', ...ITEM]);
