// The page's worker: runs the mod's reader (createChecker, the WebAssembly
// module of checker.js) on each file the page hands it, one at a time, and
// lays out the tree with Graphviz (Viz, of graphviz.js). Each file is written
// into the module's in-memory file system under the path that the page shows,
// so that the answers name it as mdltool names the path it is given.
let checker = null;
let graphviz = null;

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

async function checkFile(module, index, count, {path, file}, inlineJsonLimit) {
  const FS = module.FS;
  const stage = (name) => postMessage({type: 'stage', index, count, stage: name});

  stage('reading');
  const bytes = new Uint8Array(await file.arrayBuffer());
  // A folder of its own for each file, holding it at the page's path.
  const folder = `/in/${index}`;
  FS.mkdir(folder);
  FS.chdir(folder);
  const parts = path.split('/');
  for (let i = 1; i < parts.length; ++i) FS.mkdir(parts.slice(0, i).join('/'));
  FS.writeFile(path, bytes, {canOwn: true});

  try {
    stage('checking');
    call(module, 'oza_check', [path, '/out/line', '/out/problem']);
    postMessage({
      type: 'checked', index,
      line: FS.readFile('/out/line', {encoding: 'utf8'}),
      problem: JSON.parse(FS.readFile('/out/problem', {encoding: 'utf8'})),
    });

    stage('drawing');
    const nodes = call(module, 'oza_report', [path, '/out/json', '/out/map', '/out/tree']);
    const cap = call(module, 'oza_tree_cap', []);
    const json = FS.readFile('/out/json');
    let tree = null;
    if (nodes <= cap) {
      const dot = FS.readFile('/out/tree', {encoding: 'utf8'});
      const svg = (await graphvizInstance()).renderString(dot, {format: 'svg', engine: 'dot'});
      tree = new Blob([svg], {type: 'image/svg+xml'});
    }
    postMessage({
      type: 'drawn', index, nodes, cap,
      map: new Blob([FS.readFile('/out/map')], {type: 'image/svg+xml'}),
      tree,
      json: new Blob([json], {type: 'application/json'}),
      jsonSize: json.length,
      jsonText: json.length <= inlineJsonLimit ? new TextDecoder().decode(json) : null,
    });
  } finally {
    FS.unlink(path);  // the in-memory copy of the file
    FS.chdir('/');
  }
}

self.onmessage = async ({data: {files, inlineJsonLimit}}) => {
  for (let index = 0; index < files.length; ++index) {
    try {
      await checkFile(await checkerModule(), index, files.length, files[index], inlineJsonLimit);
    } catch (error) {
      postMessage({type: 'failed', index, message: String(error && error.message || error)});
    }
  }
  postMessage({type: 'done', count: files.length});
};
