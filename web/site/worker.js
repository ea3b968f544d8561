// The page's worker: runs the mod's reader (createChecker, the WebAssembly
// module of checker.js) on each file the page hands it, one at a time, and
// answers in batches; for a row that the page opens, it draws the byte map and
// the tree, laid out with Graphviz (Viz, of graphviz.js), and writes the JSON
// report. Each file is written into the module's in-memory file system under
// the path that the page shows, so that the answers name it as mdltool names
// the path it is given, and removed once answered.
let checker = null;
let graphviz = null;

// The largest file the page reads: it holds the file's bytes, the module's
// copy and the reader's data block at once, in a browser tab.
const kPageFileLimit = 256 * 1024 * 1024;
// Files are read in slices: a file that changes while it is read fails at
// the next one, as it does when it changed before.
const kSliceBytes = 16 * 1024 * 1024;
// Answers go to the page at most this often, so that its thread handles a few
// small messages a second however fast the files go; and before a file of
// this size or more, which takes a while, so that the page says which it is.
const kBatchMs = 50;
const kLargeFile = 1024 * 1024;

async function checkerModule() {
  if (!checker) {
    checker = await createChecker();
    checker.FS.mkdir('/in');
    checker.FS.mkdir('/out');
  }
  return checker;
}

async function graphvizInstance() {
  if (!graphviz) graphviz = await Viz.instance();
  return graphviz;
}

function call(module, name, args) {
  const result = module.ccall(name, 'number', args.map(() => 'string'), args);
  if (result < 0) throw new Error(module.ccall('oza_error', 'string', [], []));
  return result;
}

// A file the page does not read, or cannot: why, in the page's own words, and
// what to do.
class NotChecked extends Error {}

function notChecked(error) {
  if (error instanceof NotChecked) return error.message;
  switch (error && error.name) {
    case 'NotFoundError':
      return 'not checked: the file is no longer where it was chosen (moved, renamed or ' +
          'deleted); choose it again';
    case 'NotReadableError':
      return 'not checked: the file changed after it was chosen or while it was read, or can ' +
          'no longer be read; choose it again';
    case 'RangeError':
      return 'not checked: the page ran out of memory reading it; mdltool check checks it';
  }
  const message = String(error && error.message || error);
  if (/bad_alloc|memory/i.test(message))
    return 'not checked: the page ran out of memory checking it; mdltool check checks it';
  return `not checked: ${message}`;
}

async function readBytes(file) {
  if (file.size > kPageFileLimit) {
    throw new NotChecked(`not checked: its ${file.size} bytes are more than the page reads ` +
        `(${kPageFileLimit}, 256 MiB); mdltool check checks it`);
  }
  // A file gone since it was chosen may say it is empty: a read of the whole
  // file tells, where a slice of it would not.
  if (file.size <= kSliceBytes) return new Uint8Array(await file.arrayBuffer());
  const bytes = new Uint8Array(file.size);
  for (let at = 0; at < file.size; at += kSliceBytes)
    bytes.set(new Uint8Array(await file.slice(at, at + kSliceBytes).arrayBuffer()), at);
  return bytes;
}

// Runs `work` with the file's bytes at `path`, in a folder of its own, which
// is removed afterwards.
function withFile(module, index, path, bytes, work) {
  const FS = module.FS;
  const folder = `/in/${index}`;
  const parts = path.split('/');
  const folders = parts.slice(1).map((_, i) => parts.slice(0, i + 1).join('/'));
  FS.mkdir(folder);
  FS.chdir(folder);
  for (const inner of folders) FS.mkdir(inner);
  FS.writeFile(path, bytes, {canOwn: true});
  try {
    return work();
  } finally {
    FS.unlink(path);
    for (const inner of folders.reverse()) FS.rmdir(inner);
    FS.chdir('/');
    FS.rmdir(folder);
  }
}

async function check(module, index, {path, file}) {
  try {
    const bytes = await readBytes(file);
    return withFile(module, index, path, bytes, () => {
      call(module, 'oza_check', [path, '/out/line', '/out/problem']);
      return {
        index,
        line: module.FS.readFile('/out/line', {encoding: 'utf8'}),
        problem: JSON.parse(module.FS.readFile('/out/problem', {encoding: 'utf8'})),
      };
    });
  } catch (error) {
    return {index, line: notChecked(error), problem: null, notChecked: true};
  }
}

async function draw(module, {index, path, file, inlineJsonLimit}) {
  try {
    const bytes = await readBytes(file);
    const {nodes, cap, dot, map, json} = withFile(module, index, path, bytes, () => {
      const nodes = call(module, 'oza_report', [path, '/out/json', '/out/map', '/out/tree']);
      const cap = call(module, 'oza_tree_cap', []);
      return {
        nodes, cap,
        dot: nodes <= cap ? module.FS.readFile('/out/tree', {encoding: 'utf8'}) : null,
        map: module.FS.readFile('/out/map'),
        json: module.FS.readFile('/out/json'),
      };
    });
    let tree = null;
    if (dot !== null) {
      const svg = (await graphvizInstance()).renderString(dot, {format: 'svg', engine: 'dot'});
      tree = new Blob([svg], {type: 'image/svg+xml'});
    }
    postMessage({
      type: 'drawn', index, nodes, cap,
      map: new Blob([map], {type: 'image/svg+xml'}),
      tree,
      json: new Blob([json], {type: 'application/json'}),
      jsonSize: json.length,
      jsonText: json.length <= inlineJsonLimit ? new TextDecoder().decode(json) : null,
    });
  } catch (error) {
    postMessage({type: 'drawn', index, failed: notChecked(error)});
  }
}

// The rows that the page opened, drawn before the next file is checked.
const drawings = [];
let busy = false;
// This run's files, as the page hands them on, a slice at a time.
const files = [];
let arrived = () => {};

async function drawAll(module) {
  while (drawings.length) await draw(module, drawings.shift());
}

async function checkAll(module, count) {
  let batch = [];
  let sent = -Infinity;
  const flush = (next) => {
    postMessage({type: 'checked', rows: batch, next, count});
    batch = [];
    sent = performance.now();
  };
  for (let index = 0; index < count; ++index) {
    while (index >= files.length) await new Promise((resolve) => { arrived = resolve; });
    if (performance.now() - sent >= kBatchMs || files[index].file.size >= kLargeFile) flush(index);
    if (drawings.length) {
      if (batch.length) flush(index);
      await drawAll(module);
    }
    batch.push(await check(module, index, files[index]));
    files[index] = null;  // a file's handle is kilobytes; the page hands it again to draw it
  }
  flush(count);
  postMessage({type: 'done', count});
}

self.onmessage = async ({data}) => {
  if (data.type === 'files') {
    files.push(...data.files);
    arrived();
    return;
  }
  if (data.type === 'draw') drawings.push(data);
  if (busy) return;  // the loop below takes it
  busy = true;
  try {
    const module = await checkerModule();
    if (data.type === 'check') await checkAll(module, data.count);
    await drawAll(module);
  } catch (error) {
    postMessage({type: 'failed', message: String(error && error.message || error)});
  } finally {
    busy = false;
  }
};
