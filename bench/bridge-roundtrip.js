// Cost of one command round trip through the bridge: page -> program -> page, measured in the pet
// page with a command that does almost nothing (`pet_position`) and one with a larger reply
// (`system_info`), plus the CPU the whole process tree spent on the batch.
// Usage: MV_E2E_BUILD=build-dir [CALLS=2000] node bench/bridge-roundtrip.js
import { startDesktop, startProgram, sleep } from '../tests/e2e/harness.js';
import { threadCpuNs, tree } from './process_tree.js';
import fs from 'node:fs';

const CALLS = Number(process.env.CALLS || 2000);
const treeCpuNs = (pid) => tree(pid).flatMap((p) => fs.readdirSync(`/proc/${p}/task`).map((t) => threadCpuNs(p, t)))
  .reduce((a, b) => a + b, 0);

const desktop = await startDesktop({ compositor: false });
try {
  const program = await startProgram(desktop);
  await program.eval('bind', 'const { native } = await import("/js/native.js"); await native.closeWindow("bind"); return true;');
  await sleep(2000);
  for (const command of ['pet_position', 'system_info']) {
    const script = `const { native } = await import("/js/native.js");
      for (let i = 0; i < 200; i++) await native.invoke(${JSON.stringify(command)});
      const start = performance.now();
      for (let i = 0; i < ${CALLS}; i++) await native.invoke(${JSON.stringify(command)});
      return (performance.now() - start) / ${CALLS};`;
    const cpu0 = treeCpuNs(program.proc.pid);
    const msPerCall = await program.eval('pet', script);
    const cpuNs = treeCpuNs(program.proc.pid) - cpu0;
    console.log(`${command.padEnd(13)} ${(msPerCall * 1000).toFixed(1)} µs per call (latency), ` +
      `${(cpuNs / (CALLS + 200) / 1000).toFixed(1)} µs CPU of the process tree per call`);
  }
  await program.stop();
} finally {
  await desktop.stop();
}
