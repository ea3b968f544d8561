// Writes the browser page's site: the page's own files as they are, the
// project's licence as LICENSE, and two
// scripts that each hold part of the worker's code as the body of a function,
// whose text the page turns into a blob: URL (a page opened from disk can
// start no worker from a file): checker.js, the reader's WebAssembly module
// (embedded in emscripten's script) followed by the worker's own code, and
// graphviz.js, Viz.js. The page never calls these functions itself.
//
//   node make_site.mjs --site-sources web/site --checker checker.js \
//        --graphviz node_modules/@viz-js/viz/dist/viz-global.js --licence LICENSE \
//        --out build/web/site
import {copyFileSync, mkdirSync, readFileSync, writeFileSync} from 'node:fs';
import {join} from 'node:path';
import {parseArgs} from 'node:util';

const {values: options} = parseArgs({
  options: {
    'site-sources': {type: 'string'},
    checker: {type: 'string'},
    graphviz: {type: 'string'},
    licence: {type: 'string'},
    out: {type: 'string'},
  },
});
const sources = options['site-sources'];
const out = options.out;
mkdirSync(out, {recursive: true});

for (const name of ['index.html', 'page.css', 'page.js', 'graphviz-notice.txt'])
  copyFileSync(join(sources, name), join(out, name));
copyFileSync(options.licence, join(out, 'LICENSE'));

// As a function's body, the code keeps its own text, with no escaping that
// would double the size of the module's bytes.
function sourceScript(name, text) {
  return 'self.ozaWorkerSources = self.ozaWorkerSources || {};\n' +
      `self.ozaWorkerSources.${name} = function () {\n${text}\n};\n`;
}
const checker = readFileSync(options.checker, 'utf8') + '\n' +
    readFileSync(join(sources, 'worker.js'), 'utf8');
writeFileSync(join(out, 'checker.js'), sourceScript('checker', checker));
writeFileSync(join(out, 'graphviz.js'),
    sourceScript('graphviz', readFileSync(options.graphviz, 'utf8')));
