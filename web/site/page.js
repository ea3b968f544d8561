// The page: takes model files (chosen, or dropped with or without their
// folder), hands them to a Web Worker that runs the mod's reader on them, and
// shows each answer as it comes. Texts from files (names, lines, messages,
// the JSON report) are only ever set as text; the pictures are shown as
// images of blob: URLs, never inserted as markup, so nothing a file holds
// can run here.
'use strict';

(() => {
  // JSON reports up to this size are shown in the page; every report can be
  // downloaded.
  const kInlineJsonLimit = 256 * 1024;

  const $ = (id) => document.getElementById(id);
  const results = $('results');
  let worker = null;
  let workerUrl = null;
  let pending = [];  // the file rows that the worker has yet to finish

  // The worker comes from a blob: URL made of the scripts that the page
  // loaded (graphviz.js, checker.js): a page opened from disk cannot start a
  // worker from a file.
  function startWorker() {
    if (!workerUrl) {
      const sources = self.ozaWorkerSources;
      const code = [sources.graphviz, sources.checker].map((part) => `(${part})();\n`);
      workerUrl = URL.createObjectURL(new Blob(code, {type: 'text/javascript'}));
    }
    worker = new Worker(workerUrl);
    worker.onmessage = (event) => answer(event.data);
    worker.onerror = (event) => {
      event.preventDefault();
      fail(`the checker stopped: ${event.message || 'unknown error'}`);
    };
  }

  function element(tag, className, text) {
    const node = document.createElement(tag);
    if (className) node.className = className;
    if (text !== undefined) node.textContent = text;
    return node;
  }

  function hex(value) { return '0x' + value.toString(16).toUpperCase(); }

  function sizeText(bytes) {
    if (bytes < 1024) return `${bytes} bytes`;
    if (bytes < 1024 * 1024) return `${(bytes / 1024).toFixed(1)} KiB`;
    return `${(bytes / 1024 / 1024).toFixed(1)} MiB`;
  }

  function showNotice(text) {
    $('notice').textContent = text;
    $('notice').hidden = !text;
  }

  // One row per file, in the order given, filled in as the worker answers.
  function addRow(path) {
    const row = element('li', 'file');
    row.append(element('h2', '', path));
    row.line = row.appendChild(element('pre', 'line', 'waiting'));
    row.details = row.appendChild(element('div', 'details'));
    results.append(row);
    return row;
  }

  function check(entries) {
    if (entries.length === 0) return;
    if (worker) stop('Stopped: new files were given.');
    for (const image of results.querySelectorAll('img')) URL.revokeObjectURL(image.src);
    for (const link of results.querySelectorAll('a.download')) URL.revokeObjectURL(link.href);
    results.replaceChildren();
    pending = entries.map(({path}) => addRow(path));
    $('bar').max = entries.length;
    $('bar').value = 0;
    $('progress').hidden = false;
    $('status').textContent = 'Starting…';
    startWorker();
    worker.postMessage({files: entries, inlineJsonLimit: kInlineJsonLimit});
    pending.forEach((row) => { row.started = performance.now(); });
  }

  function stop(why) {
    worker.terminate();
    worker = null;
    for (const row of pending) {
      if (row.line.textContent === 'waiting' || row.classList.contains('checked'))
        row.details.append(element('p', 'stopped', 'Stopped before this file was finished.'));
    }
    pending = [];
    $('status').textContent = why;
    $('stop').hidden = true;
  }

  function fail(message) {
    showNotice(message);
    if (worker) stop('Stopped.');
  }

  function answer(message) {
    const row = results.children[message.index];
    switch (message.type) {
      case 'stage':
        $('status').textContent =
            `File ${message.index + 1} of ${message.count}: ${message.stage}…`;
        $('stop').hidden = false;
        break;
      case 'checked':
        showChecked(row, message);
        break;
      case 'drawn':
        showDrawn(row, message);
        row.dataset.drawnMs = String(performance.now() - row.started);
        $('bar').value = message.index + 1;
        pending = pending.filter((other) => other !== row);
        break;
      case 'failed':
        row.line.textContent = `not checked: ${message.message}`;
        row.classList.add('bad');
        $('bar').value = message.index + 1;
        pending = pending.filter((other) => other !== row);
        break;
      case 'done':
        $('status').textContent = `Done: ${message.count} file${message.count === 1 ? '' : 's'}.`;
        $('stop').hidden = true;
        worker.terminate();
        worker = null;
        break;
    }
  }

  function showChecked(row, message) {
    row.dataset.checkedMs = String(performance.now() - row.started);
    row.classList.add('checked', message.problem ? 'bad' : 'good');
    row.line.textContent = message.line || 'loads';
    if (!message.problem) return;
    const problem = element('dl', 'problem');
    const field = (name, value) => problem.append(element('dt', '', name), element('dd', '', value));
    field('problem', message.problem.kind);
    field('offset', message.problem.offset === null ? 'none' : hex(message.problem.offset));
    field('message', message.problem.message);
    row.details.append(problem);
  }

  function downloadLink(text, blob, name) {
    const link = element('a', 'download', text);
    link.href = URL.createObjectURL(blob);
    link.download = name;
    return link;
  }

  // An SVG shown as an image, never as markup, with a link to save it.
  function picture(caption, blob, alt, name) {
    const figure = element('figure');
    const image = element('img');
    image.alt = alt;
    image.src = URL.createObjectURL(blob);
    const text = element('figcaption', '', `${caption} `);
    text.append(downloadLink('(SVG)', blob, name));
    figure.append(image, text);
    return figure;
  }

  function showDrawn(row, message) {
    const path = row.querySelector('h2').textContent;
    const name = path.replace(/^.*\//, '');
    const pictures = element('div', 'pictures');
    pictures.append(picture('The file\'s bytes', message.map, `byte map of ${path}`,
                            `${name}.map.svg`));
    if (message.tree) {
      pictures.append(picture('The node tree', message.tree, `node tree of ${path}`,
                              `${name}.tree.svg`));
    } else {
      pictures.append(element('p', 'tree-refused',
          `${message.nodes} nodes are more than a tree picture lays out (${message.cap}); ` +
          'the byte map beside draws the file at any size.'));
    }
    const json = element('div', 'json');
    if (message.jsonText !== null) {
      const details = element('details');
      details.append(element('summary', '', 'JSON report'), element('pre', '', message.jsonText));
      json.append(details);
    } else {
      json.append(element('p', '',
          `The JSON report is too large to show here (over ${sizeText(kInlineJsonLimit)}).`));
    }
    json.append(downloadLink(`Download the JSON report (${sizeText(message.jsonSize)})`,
                             message.json, `${name}.json`));
    row.details.append(pictures, json);
  }

  // A folder stands for its files named *.sa2mdl in any case (Windows
  // keeps JEWEL.SA2MDL as it was typed), in byte order of the names, not
  // those of its subfolders, as with mdltool; a file given by itself is
  // checked whatever its name.
  function folderFiles(folder, files) {
    const chosen = files.filter((file) => file.name.toLowerCase().endsWith('.sa2mdl'))
        .sort((a, b) => (a.name < b.name ? -1 : a.name > b.name ? 1 : 0));
    if (chosen.length === 0) showNotice(`${folder}: no .sa2mdl file in this folder`);
    return chosen.map((file) => ({path: `${folder}/${file.name}`, file}));
  }

  $('files').addEventListener('change', (event) => {
    showNotice('');
    check([...event.target.files].map((file) => ({path: file.name, file})));
    event.target.value = '';
  });

  $('folder').addEventListener('change', (event) => {
    showNotice('');
    const files = [...event.target.files];
    // Files directly inside the chosen folder: their relative path is FOLDER/NAME.
    const inside = files.filter((file) => file.webkitRelativePath.split('/').length === 2);
    const folder = files.length ? files[0].webkitRelativePath.split('/')[0] : '';
    check(folder ? folderFiles(folder, inside) : []);
    event.target.value = '';
  });

  function readEntries(reader) {
    return new Promise((resolve, reject) => reader.readEntries(resolve, reject));
  }
  function entryFile(entry) {
    return new Promise((resolve, reject) => entry.file(resolve, reject));
  }

  // The items are read at once: they are gone once the drop event returns.
  async function droppedFiles(items) {
    const dropped = [...items].filter((item) => item.kind === 'file')
        .map((item) => ({entry: item.webkitGetAsEntry(), file: item.getAsFile()}));
    const chosen = [];
    for (const {entry, file} of dropped) {
      if (!entry) {  // a file that comes with no entry of the file system
        chosen.push({path: file.name, file});
        continue;
      }
      // The item's own file: a page opened from disk cannot read an entry's.
      if (entry.isFile) {
        chosen.push({path: entry.name, file});
        continue;
      }
      const files = [];
      const reader = entry.createReader();
      for (let batch = await readEntries(reader); batch.length; batch = await readEntries(reader)) {
        for (const inner of batch) {
          if (inner.isFile) files.push(await entryFile(inner));
        }
      }
      chosen.push(...folderFiles(entry.name, files));
    }
    return chosen;
  }

  const drop = $('drop');
  drop.addEventListener('dragover', (event) => {
    event.preventDefault();
    drop.classList.add('over');
  });
  drop.addEventListener('dragleave', () => drop.classList.remove('over'));
  drop.addEventListener('drop', async (event) => {
    event.preventDefault();
    drop.classList.remove('over');
    showNotice('');
    try {
      check(await droppedFiles(event.dataTransfer.items));
    } catch (error) {
      showNotice(`The dropped files cannot be read: ${error.message}`);
    }
  });
  // A file dropped beside the drop zone would otherwise replace the page.
  window.addEventListener('dragover', (event) => event.preventDefault());
  window.addEventListener('drop', (event) => event.preventDefault());

  $('stop').addEventListener('click', () => { if (worker) stop('Stopped.'); });
})();
