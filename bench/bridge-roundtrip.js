// Cost of one command round trip through the bridge: page -> program -> page, measured in the pet
// page with a command that does almost nothing (`pet_position`) and one with a larger reply
// (`system_info`), plus the CPU the whole process tree spent per call. The machine is shared:
// ROUNDS batches of CALLS each, and the lowest and the middle batch are printed.
// Usage: MV_E2E_BUILD=build-dir [CALLS=1000] [ROUNDS=7] node bench/bridge-roundtrip.js
import { startDesktop, startProgram, sleep } from '../tests/e2e/harness.js';
import { threadCpuNs, tree } from './process_tree.js';
import fs from 'node:fs';

const CALLS = Number(process.env.CALLS || 1000);
const ROUNDS = Number(process.env.ROUNDS || 7);
const treeCpuNs = (pid) => tree(pid).flatMap((p) => fs.readdirSync(`/proc/${p}/task`).map((t) => threadCpuNs(p, t)))
  .reduce((a, b) => a + b, 0);

const desktop = await startDesktop({ compositor: false });
try {
  const program = await startProgram(desktop);
  await program.eval('bind', 'const { native } = await import("/js/native.js"); await native.closeWindow("bind"); return true;');
  await sleep(2000);
  const fmt = (list) => { const v = [...list].sort((a, b) => a - b); return `min ${v[0].toFixed(1)} median ${v[v.length >> 1].toFixed(1)}`; };
  for (const command of ['pet_position', 'system_info']) {
    const script = `const { native } = await import("/js/native.js");
      const start = performance.now();
      for (let i = 0; i < ${CALLS}; i++) await native.invoke(${JSON.stringify(command)});
      return (performance.now() - start) / ${CALLS};`;
    await program.eval('pet', script);  // warm-up
    const latency = [], cpu = [];
    for (let round = 0; round < ROUNDS; round++) {
      const cpu0 = treeCpuNs(program.proc.pid);
      latency.push(1000 * await program.eval('pet', script));
      cpu.push((treeCpuNs(program.proc.pid) - cpu0) / CALLS / 1000);
    }
    console.log(`${command.padEnd(13)} µs per call: latency ${fmt(latency)}; CPU of the process tree ${fmt(cpu)}`);
  }
  await program.stop();
} finally {
  await desktop.stop();
}
