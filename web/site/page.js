// The page: takes model files (chosen, or dropped with or without their
// folder), hands them to a Web Worker that runs the mod's reader on them, and
// shows a row for each answer as the answers come, a batch at a time. A row's
// pictures and JSON report are made when it is opened and let go when it is
// closed, so that a folder of thousands of files costs little more than the
// rows' text. Texts from files (names, lines, messages, the JSON report) are
// only ever set as text; the pictures are shown as images of blob: URLs,
// never inserted as markup, so nothing a file holds can run here.
'use strict';

(() => {
  // JSON reports up to this size are shown in the page; every report can be
  // downloaded.
  const kInlineJsonLimit = 256 * 1024;
  // The first rows of a run open by themselves, drawn as soon as they are
  // checked; the others are drawn when opened.
  const kOpenRows = 8;
  // Files go to the worker this many at a time, a message a task: handing on
  // a thousand at once takes the page's thread for a sixth of a second.
  const kFilesPerMessage = 100;

  const $ = (id) => document.getElementById(id);
  const results = $('results');
  let worker = null;
  let workerUrl = null;
  let entries = [];  // the files of this run: {path, file}
  let started = 0;  // when this run began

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

  // The worker that draws an opened row: this run's, or a fresh one once it
  // was stopped.
  function drawingWorker() {
    if (!worker) startWorker();
    return worker;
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

  // A row for a checked file: its path and line, and a button that opens it on
  // its problem, pictures and report. What an open row shows is made when it
  // opens, so that a closed row is a few elements.
  function addRow(answer, rows) {
    const row = element('li', 'file');
    row.index = answer.index;
    row.problem = answer.problem;
    row.dataset.checkedMs = String(performance.now() - started);
    row.append(element('h2', '', entries[answer.index].path));
    row.line = row.appendChild(element('pre', 'line', answer.line || 'loads'));
    row.classList.add(...(answer.notChecked ? ['bad'] : ['checked', answer.problem ? 'bad' : 'good']));
    if (!answer.notChecked) {
      const button = row.appendChild(element('button', 'toggle', 'Show'));
      button.type = 'button';
      button.setAttribute('aria-expanded', 'false');
      button.addEventListener('click', () => toggle(row, button));
      if (answer.index < kOpenRows) toggle(row, button);
    }
    rows.append(row);
  }

  function toggle(row, button) {
    const open = !row.details;
    button.textContent = open ? 'Hide' : 'Show';
    button.setAttribute('aria-expanded', String(open));
    if (!open) {
      release(row.details);
      row.details.remove();
      row.details = null;
      return;
    }
    row.details = row.appendChild(element('div', 'details'));
    if (row.problem) showProblem(row, row.problem);
    if (row.drawing) {  // asked for before it was closed, and still to come
      row.details.append(row.drawing);
      return;
    }
    row.drawing = row.details.appendChild(element('p', 'drawing', 'Drawing…'));
    const {path, file} = entries[row.index];
    drawingWorker().postMessage(
        {type: 'draw', index: row.index, path, file, inlineJsonLimit: kInlineJsonLimit});
  }

  // The blob: URLs of what `node` shows, let go.
  function release(node) {
    for (const image of node.querySelectorAll('img')) URL.revokeObjectURL(image.src);
    for (const link of node.querySelectorAll('a.download')) URL.revokeObjectURL(link.href);
  }

  function check(given) {
    if (given.length === 0) return;
    if (worker) stop('Stopped: new files were given.');
    release(results);
    results.replaceChildren();
    entries = given;
    $('bar').max = entries.length;
    $('bar').value = 0;
    $('progress').hidden = false;
    $('status').textContent = 'Starting…';
    startWorker();
    worker.postMessage({type: 'check', count: entries.length});
    const handOn = (from, to) => {
      if (to !== worker) return;  // stopped meanwhile
      to.postMessage({type: 'files', files: entries.slice(from, from + kFilesPerMessage)});
      if (from + kFilesPerMessage < entries.length)
        setTimeout(() => handOn(from + kFilesPerMessage, to));
    };
    handOn(0, worker);
    started = performance.now();
  }

  function stop(why) {
    worker.terminate();
    worker = null;
    if (results.children.length < entries.length)
      why += ` ${results.children.length} of ${entries.length} files checked.`;
    for (const row of results.children) {
      if (row.drawing) {
        row.drawing.replaceWith(element('p', 'stopped', 'Stopped before this file was drawn.'));
        row.drawing = null;
      }
    }
    $('status').textContent = why;
    $('stop').hidden = true;
  }

  function fail(message) {
    showNotice(message);
    if (worker) stop('Stopped.');
  }

  function answer(message) {
    switch (message.type) {
      case 'checked': {
        const rows = document.createDocumentFragment();
        for (const checked of message.rows) addRow(checked, rows);
        results.append(rows);
        $('bar').value = message.next;
        if (message.next < message.count) {
          $('status').textContent = `File ${message.next + 1} of ${message.count}: checking…`;
          $('stop').hidden = false;
        }
        break;
      }
      case 'drawn': {
        const row = results.children[message.index];
        row.drawing.remove();
        row.drawing = null;
        if (!row.details) break;  // closed while it was drawn
        if (message.failed) {
          row.details.append(element('p', 'not-drawn', message.failed));
        } else {
          showDrawn(row, message);
          row.dataset.drawnMs = String(performance.now() - started);
        }
        break;
      }
      case 'failed':
        fail(`the checker stopped: ${message.message}`);
        break;
      case 'done':
        $('status').textContent = `Done: ${message.count} file${message.count === 1 ? '' : 's'}.`;
        $('stop').hidden = true;
        break;
    }
  }

  function showProblem(row, found) {
    const problem = element('dl', 'problem');
    const field = (name, value) => problem.append(element('dt', '', name), element('dd', '', value));
    field('problem', found.kind);
    field('offset', found.offset === null ? 'none' : hex(found.offset));
    field('message', found.message);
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

  // The byte order of two names' UTF-8, which is the order of their code
  // points; JavaScript's own comparison orders UTF-16 code units, which puts
  // U+1F600 before U+E000.
  function byteOrder(a, b) {
    for (let i = 0; i < a.length && i < b.length;) {
      const x = a.codePointAt(i);
      const y = b.codePointAt(i);
      if (x !== y) return x - y;
      i += String.fromCodePoint(x).length;  // 2 for a surrogate pair
    }
    return a.length - b.length;
  }

  // A folder stands for its files named *.sa2mdl in any case (Windows
  // keeps JEWEL.SA2MDL as it was typed), in byte order of the names, not
  // those of its subfolders, as with mdltool; a file given by itself is
  // checked whatever its name.
  function folderFiles(folder, files) {
    const chosen = files.filter((file) => file.name.toLowerCase().endsWith('.sa2mdl'))
        .sort((a, b) => byteOrder(a.name, b.name));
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
