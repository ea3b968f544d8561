// The page's worker and the C interface under it, run in Node as the page
// runs them: the site's checker.js and graphviz.js in a context of their own
// that stands for a Web Worker (postMessage collected), and the reader's
// module alone, against the host build's mdltool on the same files. Paths come
// from the environment that tests/web/CMakeLists.txt sets.
import {execFileSync, spawnSync} from 'node:child_process';
import {copyFileSync, mkdtempSync, readFileSync, readdirSync, rmSync, writeFileSync} from 'node:fs';
import {tmpdir} from 'node:os';
import {join} from 'node:path';
import {after, before, describe, test} from 'node:test';
import vm from 'node:vm';
import assert from 'node:assert/strict';

const site = process.env.OZA_SITE;
const checkerModule = process.env.OZA_CHECKER;
const mdltool = process.env.OZA_MDLTOOL;
const sampleMod = process.env.OZA_SAMPLE_MOD;
const writePageFiles = process.env.OZA_WRITE_PAGE_FILES;

const work = mkdtempSync(join(tmpdir(), 'oza-worker-'));
before(() => {
  execFileSync(writePageFiles, [work]);
  copyFileSync(join(sampleMod, 'OzaPelliChao.sa2mdl'), join(work, 'good.sa2mdl'));
  const broken = readFileSync(join(sampleMod, 'OzaPelliChao.sa2mdl'));
  broken.writeUInt32LE(0x12C, 0x128);  // the right node's sibling back to the root
  writeFileSync(join(work, 'broken.sa2mdl'), broken);
});
after(() => rmSync(work, {recursive: true, force: true}));

function mdl(...args) {
  return spawnSync(mdltool, args, {cwd: work, maxBuffer: 1 << 28}).stdout.toString();
}

// A fresh context holding what a worker's global scope holds, and `globals`;
// `messages` gets what it posts.
function workerScope(scripts, globals = {}) {
  const messages = [];
  const scope = vm.createContext({
    postMessage: (message) => messages.push(message), Blob, TextDecoder, TextEncoder, URL,
    WebAssembly, crypto, performance, setTimeout, clearTimeout, console,
    importScripts() {}, location: {href: `file://${site}/`}, ...globals,
  });
  scope.self = scope;
  for (const script of scripts) vm.runInContext(readFileSync(script, 'utf8'), scope);
  return {scope, messages};
}

describe('the C interface', () => {
  let module;
  const read = (path) => module.FS.readFile(path, {encoding: 'utf8'});
  const exists = (path) => module.FS.analyzePath(path).exists;
  before(async () => {
    module = await workerScope([checkerModule]).scope.createChecker();
    module.FS.mkdir('/work');
    module.FS.mkdir('/out');
    for (const entry of readdirSync(work, {withFileTypes: true})) {
      if (entry.isFile())
        module.FS.writeFile(`/work/${entry.name}`, readFileSync(join(work, entry.name)));
    }
    module.FS.chdir('/work');
  });
  const call = (name, ...args) => module.ccall(name, 'number', args.map(() => 'string'), args);
  const report = (name, tree = '/out/tree') => {
    if (exists('/out/tree')) module.FS.unlink('/out/tree');
    return call('oza_report', name, '/out/json', '/out/map', tree);
  };

  test('check: mdltool check\'s line and inspect --json\'s problem, 0 or 1', () => {
    for (const [name, status] of [['good.sa2mdl', 0], ['broken.sa2mdl', 1], ['missing.sa2mdl', 1]]) {
      assert.equal(call('oza_check', name, '/out/line', '/out/problem'), status, name);
      const line = read('/out/line');
      assert.equal(status ? line + '\n' : line, mdl('check', name), name);
      assert.deepEqual(JSON.parse(read('/out/problem')),
                       JSON.parse(mdl('inspect', '--json', name)).problem, name);
    }
  });

  test('report: inspect --json\'s object, map --svg\'s picture, the tree up to its cap', () => {
    for (const [name, nodes, tree] of [['good.sa2mdl', 3, true], ['broken.sa2mdl', 3, true],
      ['at-cap.sa2mdl', 1000, true], ['over-cap.sa2mdl', 1001, false]]) {
      assert.equal(report(name), nodes, name);
      assert.deepEqual(JSON.parse(read('/out/json')), JSON.parse(mdl('inspect', '--json', name)));
      assert.equal(read('/out/map'), mdl('map', '--svg', name), name);
      assert.equal(exists('/out/tree'), tree, name);
      if (tree) assert.match(read('/out/tree'), /^digraph /, name);
    }
  });

  test('an answer that cannot be written: -1, and oza_error says which', () => {
    const out = ['/out/line', '/out/problem', '/out/json', '/out/map', '/out/tree'];
    for (let i = 0; i < out.length; ++i) {
      const paths = out.with(i, '/none/answer');
      const result = i < 2 ? call('oza_check', 'broken.sa2mdl', ...paths.slice(0, 2))
                           : call('oza_report', 'at-cap.sa2mdl', ...paths.slice(2));
      assert.equal(result, -1, out[i]);
      assert.equal(module.ccall('oza_error', 'string', [], []), 'cannot write /none/answer');
    }
    assert.equal(report('over-cap.sa2mdl', '/none/answer'), 1001, 'no tree, nothing to write');
  });
});

// A worker with the site's scripts, and what it has posted.
function worker(globals) {
  const {scope, messages} = workerScope([join(site, 'graphviz.js'), join(site, 'checker.js')],
                                        globals);
  vm.runInContext('self.ozaWorkerSources.graphviz(); self.ozaWorkerSources.checker();', scope);
  return {scope, messages};
}

const given = (files) => files.map(([path, name]) => (
  {path, file: new Blob([readFileSync(join(work, name))])}));

// What the worker posts for `files` (each [page path, file in `work`]) when
// it checks them and then draws the rows `drawn`.
async function run(files, drawn = [], inlineJsonLimit = 256 * 1024) {
  const {scope, messages} = worker();
  const entries = given(files);
  await check(scope, entries);
  for (const index of drawn)
    await scope.onmessage({data: {type: 'draw', index, ...entries[index], inlineJsonLimit}});
  return messages;
}

// Hands `entries` to the worker as the page does: their number, then the
// files in slices; done when the worker has answered for every file.
function check(scope, entries, slice = 2) {
  const checking = scope.onmessage({data: {type: 'check', count: entries.length}});
  for (let from = 0; from < entries.length; from += slice)
    scope.onmessage({data: {type: 'files', files: entries.slice(from, from + slice)}});
  return checking;
}

// The rows of every batch that the worker sent, in order.
const checkedRows = (messages) => messages.filter((message) => message.type === 'checked')
    .flatMap((message) => message.rows);

const files = [['gd_PC/sub/broken.sa2mdl', 'broken.sa2mdl'], ['at-cap.sa2mdl', 'at-cap.sa2mdl'],
  ['over-cap.sa2mdl', 'over-cap.sa2mdl'], ['..', 'good.sa2mdl'], ['good.sa2mdl', 'good.sa2mdl']];

describe('the worker', () => {
  test('each file in turn, in batches: its line; one that fails, the next still checked', async () => {
    const messages = await run(files);
    assert.deepEqual(messages.map(({type}) => type).filter((type) => type !== 'checked'), ['done']);
    assert.equal(messages.at(-1).count, 5);
    const batches = messages.filter((message) => message.type === 'checked');
    assert.deepEqual(batches.map(({count}) => count), batches.map(() => 5));
    assert.equal(batches.at(-1).next, 5, 'the last batch: every file checked');
    for (const [i, batch] of batches.entries())
      assert.equal(batch.next, batches.slice(0, i + 1).flatMap(({rows}) => rows).length);

    const checked = checkedRows(messages);
    assert.deepEqual(checked.map(({index}) => index), [0, 1, 2, 3, 4]);
    assert.equal(checked[0].line + '\n', mdl('check', 'broken.sa2mdl').replace(/^/, 'gd_PC/sub/'));
    assert.equal(checked[0].problem.kind, 'node-cycle');
    assert.deepEqual({...checked[3]}, {index: 3, line: 'not checked: FS error', problem: null,
      notChecked: true});
    for (const row of [1, 2, 4].map((i) => checked[i]))
      assert.deepEqual([row.line, row.problem, row.notChecked], ['', null, undefined]);
  });

  test('a row opened: its map, its tree up to the cap, its JSON report', async () => {
    const messages = await run(files, [0, 1, 2, 4, 3]);
    const drawn = messages.filter((message) => message.type === 'drawn');
    assert.deepEqual(drawn.map(({index}) => index), [0, 1, 2, 4, 3]);
    assert.deepEqual(drawn.slice(0, 4).map(({nodes, cap}) => [nodes, cap]),
                     [[3, 1000], [1000, 1000], [1001, 1000], [3, 1000]]);
    assert.deepEqual(drawn.slice(0, 4).map(({tree}) => tree !== null), [true, true, false, true]);
    for (const {map, tree, json, jsonSize, jsonText} of drawn.slice(0, 4)) {
      assert.match(await map.text(), /^<\?xml[^]*<svg[^]*<\/svg>\n$/);
      if (tree) assert.match(await tree.text(), /<svg[^]*<g id="node1" class="node">[^]*<\/svg>/);
      assert.equal(jsonSize, json.size);
      assert.equal(jsonText, await json.text());
    }
    assert.equal(JSON.parse(drawn[0].jsonText).file, 'gd_PC/sub/broken.sa2mdl');
    assert.deepEqual({...drawn[4]}, {type: 'drawn', index: 3, failed: 'not checked: FS error'});
  });

  test('a row opened while files are checked is drawn before the next file', async () => {
    const {scope, messages} = worker();
    const entries = given(files);
    const checking = scope.onmessage({data: {type: 'check', count: entries.length}});
    scope.onmessage({data: {type: 'draw', index: 4, ...entries[4], inlineJsonLimit: 1024}});
    scope.onmessage({data: {type: 'files', files: entries}});
    await checking;
    const drawnAt = messages.findIndex((message) => message.type === 'drawn');
    assert.equal(messages[drawnAt].index, 4);
    assert.deepEqual(checkedRows(messages.slice(0, drawnAt)), [], 'before any file is checked');
    assert.equal(checkedRows(messages).length, 5);
    assert.equal(messages.at(-1).type, 'done');
  });

  test('the JSON report given as text up to the limit the page sets, not one byte past', async () => {
    for (const [limit, inline] of [[1024, true], [1023, false]]) {
      const [drawn] = (await run([['json-1024.sa2mdl', 'json-1024.sa2mdl']], [0], limit))
          .filter((message) => message.type === 'drawn');
      assert.equal(drawn.jsonSize, 1024);
      assert.equal(drawn.jsonText, inline ? await drawn.json.text() : null, `limit ${limit}`);
    }
  });

  // A file of `size` zero bytes, read slice by slice as the browser reads one.
  const zeros = (size) => ({size, slice: (from, to) => ({
    arrayBuffer: async () => new ArrayBuffer(Math.min(to, size) - from)})});

  test('a file at the page\'s limit is checked as mdltool checks it; one byte more is not read', async () => {
    const limit = 256 * 1024 * 1024;
    const {scope, messages} = worker();
    const entries = [{path: 'at-limit.sa2mdl', file: zeros(limit)},
      {path: 'past-limit.sa2mdl', file: {size: limit + 1, slice: () => assert.fail('read')}}];
    await check(scope, entries);
    const [atLimit, pastLimit] = checkedRows(messages);
    writeFileSync(join(work, 'zeros.sa2mdl'), Buffer.alloc(16));
    assert.equal(atLimit.line + '\n', mdl('check', 'zeros.sa2mdl').replace('zeros', 'at-limit'));
    assert.deepEqual({...pastLimit}, {index: 1, problem: null, notChecked: true,
      line: 'not checked: its 268435457 bytes are more than the page reads (268435456, 256 MiB); ' +
          'mdltool check checks it'});
  });

  test('a reader that cannot start: one message that says why, and no row', async () => {
    const refused = Object.assign(Object.create(WebAssembly), {
      instantiate: async () => { throw new Error('no module here'); },
      instantiateStreaming: async () => { throw new Error('no module here'); },
    });
    const {scope, messages} = worker({WebAssembly: refused});
    await check(scope, given(files.slice(0, 1)));
    assert.deepEqual(messages.map(({type}) => type), ['failed']);
    assert.match(messages[0].message, /^Aborted\(.*no module here/, 'the error\'s own message');
  });

  test('the rows so far go to the page before a file of 1 MiB, not before one byte less', async () => {
    for (const [size, sent] of [[1024 * 1024, true], [1024 * 1024 - 1, false]]) {
      const {scope, messages} = worker();
      await check(scope, [{path: 'a.sa2mdl', file: zeros(16)}, {path: 'b.sa2mdl', file: zeros(size)}], 2);
      const nexts = messages.filter((message) => message.type === 'checked').map(({next}) => next);
      assert.equal(nexts.includes(1), sent, `${size} bytes: batches up to ${nexts.join(', ')}`);
    }
  });

  test('a file the browser cannot read: the page\'s own line, what happened and what to do', async () => {
    const failing = (name) => ({size: 10, arrayBuffer: async () => {
      throw Object.assign(new Error('the browser\'s words'), {name});
    }});
    const {scope, messages} = worker();
    await check(scope, ['NotFoundError', 'NotReadableError', 'RangeError', 'OtherError'].map(
        (name) => ({path: `${name}.sa2mdl`, file: failing(name)})));
    assert.deepEqual(checkedRows(messages).map(({line}) => line), [
      'not checked: the file is no longer where it was chosen (moved, renamed or deleted); ' +
          'choose it again',
      'not checked: the file changed after it was chosen or while it was read, or can no longer ' +
          'be read; choose it again',
      'not checked: the page ran out of memory reading it; mdltool check checks it',
      'not checked: the browser\'s words']);
  });
});
