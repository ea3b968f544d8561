// Times two builds' `mdltool check FILE` as whole processes on the same files,
// in turn (old, new, old, new, ...: pairing keeps a ratio meaningful while the
// machine's load drifts), after one pair not counted, and prints for each file
// the median wall time of each and the median of the paired ratios new / old.
// With --pause, each run waits that many seconds first and nothing is left
// uncounted: what a single check after a pause meets.
//
//   node bench/paired_check.mjs [--pause SECONDS] OLD_MDLTOOL NEW_MDLTOOL ROUNDS FILE...
import {spawnSync} from 'node:child_process';
import {basename} from 'node:path';

const args = process.argv.slice(2);
let pause = 0;
if (args[0] === '--pause') {
  pause = Number(args[1]);
  args.splice(0, 2);
}
const [oldTool, newTool, roundsText, ...files] = args;
const rounds = Number(roundsText);
if (!oldTool || !newTool || !(rounds > 0) || files.length === 0) {
  console.error(
      'usage: node bench/paired_check.mjs [--pause SECONDS] OLD_MDLTOOL NEW_MDLTOOL ROUNDS FILE...');
  process.exit(2);
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};
const sleep = (seconds) =>
    Atomics.wait(new Int32Array(new SharedArrayBuffer(4)), 0, 0, seconds * 1000);

// The wall milliseconds of one check, from its start to its exit.
const check = (tool, file) => {
  if (pause > 0)
    sleep(pause);
  const start = process.hrtime.bigint();
  const run = spawnSync(tool, ['check', file], {stdio: 'ignore'});
  const ms = Number(process.hrtime.bigint() - start) / 1e6;
  if (run.error)
    throw run.error;
  return ms;
};

for (const file of files) {
  if (pause === 0) {
    check(oldTool, file);
    check(newTool, file);
  }
  const olds = [];
  const news = [];
  const ratios = [];
  for (let round = 0; round < rounds; ++round) {
    olds.push(check(oldTool, file));
    news.push(check(newTool, file));
    ratios.push(news.at(-1) / olds.at(-1));
  }
  console.log(`${basename(file)}  old ${median(olds).toFixed(1)} ms  new ${
      median(news).toFixed(1)} ms  new/old ${median(ratios).toFixed(2)}`);
}
