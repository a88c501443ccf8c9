// The colourway page: lists the server's documents and designs, lets the user choose a design
// per layer and shows the picture the server renders for that choice. The choice lives in the
// address, so a link reproduces the picture it was copied from.
'use strict';

(() => {
  const $ = (id) => document.getElementById(id);
  const ui = {
    body: document.body,
    figure: $('figure'),
    picture: $('picture'),
    placeholder: $('placeholder'),
    busy: $('busy'),
    status: $('status'),
    error: $('error'),
    errorTitle: $('error-title'),
    errorReason: $('error-reason'),
    document: $('document'),
    size: $('size'),
    download: $('download'),
    layers: $('layers'),
    layerTemplate: $('layer-template'),
  };

  // The largest side a request may ask for; the server refuses more.
  const maxSide = 65535;

  const state = {
    designs: [],
    description: null, // the chosen document's width, height and layers
    shownUrl: null,    // object URL of the picture on screen
    shownName: 'colourway.jpg',
    renderCount: 0,    // a render's number: only the newest one's answer is shown
    renderAbort: null,
    documentCount: 0,
  };

  // ---- talking to the server ----

  class ServerError extends Error {
    constructor(status, error, reason) {
      super(reason || error || `status ${status}`);
      this.status = status;
      this.error = error;
      this.reason = reason;
    }
  }

  // The server's failure answer ({"error", "reason"}), or what can be said without one.
  async function failureOf(response) {
    let error = response.statusText;
    let reason = '';
    try {
      const body = await response.json();
      if (body && typeof body === 'object') {
        error = String(body.error || error);
        reason = String(body.reason || '');
      }
    } catch (_) {
      // Not JSON: the status alone has to do.
    }
    return new ServerError(response.status, error, reason);
  }

  async function getJson(path) {
    const response = await fetch(path, { headers: { Accept: 'application/json' } });
    if (!response.ok) throw await failureOf(response);
    return response.json();
  }

  const encodeName = (name) => encodeURIComponent(name);

  const pause = (ms) => new Promise((resolve) => { setTimeout(resolve, ms); });

  // A full queue answers 503 with Retry-After: the request is asked again a few times, as
  // the server says, before its failure is shown.
  async function fetchRetrying(path, options) {
    for (let attempt = 1; ; attempt += 1) {
      const response = await fetch(path, options);
      if (response.status !== 503 || attempt === 3 || !response.headers.has('Retry-After')) return response;
      const seconds = Number(response.headers.get('Retry-After'));
      await pause(1000 * Math.min(5, Number.isFinite(seconds) && seconds > 0 ? seconds : 1));
      if (options && options.signal && options.signal.aborted) return response;
    }
  }

  // Each design's thumbnail is asked once for every layer that offers it, two at a time, so
  // a large design folder never fills the server's queue ahead of the picture itself.
  const thumbnails = new Map();
  const thumbnailQueue = [];
  let thumbnailsRunning = 0;

  function nextThumbnail() {
    while (thumbnailsRunning < 2 && thumbnailQueue.length > 0) {
      const { file, resolve, reject } = thumbnailQueue.shift();
      thumbnailsRunning += 1;
      fetchRetrying(`/v1/designs/${encodeName(file)}/thumbnail?size=96`)
        .then(async (response) => {
          if (!response.ok) throw await failureOf(response);
          resolve(URL.createObjectURL(await response.blob()));
        })
        .catch(reject)
        .finally(() => {
          thumbnailsRunning -= 1;
          nextThumbnail();
        });
    }
  }

  function thumbnailOf(file) {
    if (!thumbnails.has(file)) {
      thumbnails.set(file, new Promise((resolve, reject) => {
        thumbnailQueue.push({ file, resolve, reject });
        nextThumbnail();
      }));
    }
    return thumbnails.get(file);
  }

  // ---- the address ----

  function integerOf(text, low, high) {
    if (text === null || !/^\d{1,9}$/.test(text)) return null;
    const value = Number(text);
    return value >= low && value <= high ? value : null;
  }

  // What the address asks for: {document, width, layers: Map(index -> {design, grids, dpi})}.
  function readAddress() {
    const params = new URLSearchParams(window.location.search);
    const wanted = {
      document: params.get('document'),
      width: integerOf(params.get('width'), 1, maxSide),
      layers: new Map(),
    };
    for (const [key, value] of params) {
      const m = /^layer(\d{1,4})$/.exec(key);
      if (!m) continue;
      const index = Number(m[1]);
      const gridsText = params.get(`grids${index}`);
      let grids = null;
      if (gridsText !== null) {
        grids = gridsText === '' ? [] : gridsText.split(',').map((g) => integerOf(g, 0, 9999))
          .filter((g) => g !== null);
      }
      wanted.layers.set(index, {
        design: value,
        grids,
        dpi: integerOf(params.get(`dpi${index}`), 0, 99999) || 0,
      });
    }
    return wanted;
  }

  function writeAddress() {
    const params = new URLSearchParams();
    if (ui.document.value) params.set('document', ui.document.value);
    for (const choice of layerChoices()) {
      if (!choice.design) continue;
      params.set(`layer${choice.index}`, choice.design);
      if (!sameList(choice.grids, choice.defaultGrids)) params.set(`grids${choice.index}`, choice.grids.join(','));
      if (choice.dpi) params.set(`dpi${choice.index}`, String(choice.dpi));
    }
    if (ui.size.value !== 'document') params.set('width', ui.size.value);
    const query = params.toString();
    window.history.replaceState(null, '', query ? `?${query}` : window.location.pathname);
  }

  const sameList = (a, b) => a.length === b.length && a.every((x, i) => x === b[i]);

  // ---- the controls ----

  function fillSelect(select, names) {
    select.replaceChildren(...names.map((name) => new Option(name, name)));
  }

  // A width from the address that is none of the offered ones gets an option of its own.
  function chooseWidth(width) {
    if (width === null) {
      ui.size.value = 'document';
      return;
    }
    const value = String(width);
    if (![...ui.size.options].some((o) => o.value === value)) ui.size.add(new Option(`${value} wide`, value));
    ui.size.value = value;
  }

  function designOption(layerIndex, position, file) {
    const id = `layer${layerIndex}-design${position}`;
    const option = document.createElement('div');
    option.className = 'design';
    const input = document.createElement('input');
    input.type = 'radio';
    input.name = `design${layerIndex}`;
    input.id = id;
    input.value = file;
    const label = document.createElement('label');
    label.htmlFor = id;
    if (file) {
      const thumb = document.createElement('img');
      thumb.className = 'thumb';
      thumb.alt = '';
      thumb.width = 48;
      thumb.height = 48;
      thumbnailOf(file).then((url) => { thumb.src = url; }, () => {
        // A design no reader takes has no thumbnail; its name still shows.
        thumb.replaceWith(Object.assign(document.createElement('span'), {
          className: 'thumb no-thumb', textContent: '?', title: 'no preview',
        }));
      });
      label.append(thumb);
    } else {
      const own = Object.assign(document.createElement('span'), { className: 'thumb own' });
      own.setAttribute('aria-hidden', 'true');
      label.append(own);
    }
    label.append(Object.assign(document.createElement('span'), {
      className: 'design-name', textContent: file || 'Its own fabric',
    }));
    option.append(input, label);
    return option;
  }

  function layerBox(layer, wanted) {
    const box = ui.layerTemplate.content.firstElementChild.cloneNode(true);
    box.dataset.layer = String(layer.index);
    const name = layer.name || `Layer ${layer.index}`;
    box.querySelector('.layer-name').textContent = layer.visible ? name : `${name} (hidden)`;
    const takes = layer.grids.filter((g) => g.hasDesign).map((g) => g.index);
    box.dataset.defaultGrids = takes.join(',');
    const note = box.querySelector('.layer-note');
    if (takes.length === 0) {
      // Nothing of this layer can change, so it offers no choice.
      note.textContent = 'No grid of this layer takes a design.';
      box.querySelector('.designs').remove();
      box.querySelector('.grids').remove();
      box.querySelector('.dpi-field').remove();
      return box;
    }
    note.remove();

    const designs = box.querySelector('.designs');
    designs.setAttribute('aria-label', `Design for ${name}`);
    const files = ['', ...state.designs];
    const chosen = wanted && files.includes(wanted.design) ? wanted.design : '';
    files.forEach((file, position) => {
      const option = designOption(layer.index, position, file);
      option.querySelector('input').checked = file === chosen;
      designs.append(option);
    });

    const grids = box.querySelector('.grid-list');
    const wantedGrids = wanted && wanted.grids ? wanted.grids : takes;
    for (const grid of layer.grids) {
      const id = `layer${layer.index}-grid${grid.index}`;
      const input = Object.assign(document.createElement('input'), {
        type: 'checkbox', id, value: String(grid.index),
        checked: grid.hasDesign && wantedGrids.includes(grid.index),
        disabled: !grid.hasDesign,
      });
      input.className = 'grid';
      const label = Object.assign(document.createElement('label'), {
        htmlFor: id, textContent: grid.hasDesign ? `Grid ${grid.index}` : `Grid ${grid.index} (takes none)`,
      });
      const item = document.createElement('div');
      item.className = 'grid-item';
      item.append(input, label);
      grids.append(item);
    }

    const dpi = box.querySelector('.dpi');
    dpi.id = `layer${layer.index}-dpi`;
    box.querySelector('.dpi-label').htmlFor = dpi.id;
    dpi.value = String(wanted ? wanted.dpi : 0);
    return box;
  }

  // The choice of every layer that offers one, read from its controls.
  function layerChoices() {
    return [...ui.layers.querySelectorAll('fieldset.layer')].filter((box) => box.querySelector('.designs'))
      .map((box) => {
        const picked = box.querySelector('input[type=radio]:checked');
        const dpi = integerOf(box.querySelector('.dpi').value.trim(), 0, 99999);
        const defaults = box.dataset.defaultGrids;
        return {
          index: Number(box.dataset.layer),
          design: picked ? picked.value : '',
          grids: [...box.querySelectorAll('input.grid:checked')].map((g) => Number(g.value)),
          defaultGrids: defaults ? defaults.split(',').map(Number) : [],
          dpi: dpi || 0,
        };
      });
  }

  // ---- the picture ----

  // The output size: both sides always, since a request with one side 0 keeps the document's
  // size; the height follows the document's aspect ratio.
  function outputSize() {
    const { width, height } = state.description;
    if (ui.size.value === 'document') return { width, height };
    const w = Number(ui.size.value);
    return { width: w, height: Math.min(maxSide, Math.max(1, Math.round((w * height) / width))) };
  }

  function renderRequest() {
    const designs = layerChoices().filter((c) => c.design && c.grids.length > 0)
      .map((c) => ({ file: c.design, dpi: c.dpi, layer: c.index, grids: c.grids }));
    return {
      document: ui.document.value,
      designs,
      ...outputSize(),
      format: 'jpeg',
      quality: 75,
    };
  }

  function setBusy(busy) {
    ui.busy.hidden = !busy;
    ui.figure.setAttribute('aria-busy', String(busy));
    ui.body.dataset.state = busy ? 'busy' : ui.body.dataset.state;
  }

  function showFailure(title, reason) {
    ui.errorTitle.textContent = title;
    ui.errorReason.textContent = reason;
    ui.error.hidden = false;
    ui.picture.classList.add('stale');
    ui.status.textContent = '';
    ui.body.dataset.state = 'failed';
  }

  function showPicture(blob, request, milliseconds) {
    if (state.shownUrl) URL.revokeObjectURL(state.shownUrl);
    state.shownUrl = URL.createObjectURL(blob);
    const base = request.document.replace(/\.qlw$/i, '');
    const files = request.designs.map((d) => d.file.replace(/\.[^.]*$/, ''));
    state.shownName = `${[base, ...files].join('-')}-${request.width}x${request.height}.jpg`;
    ui.picture.onload = () => {
      ui.picture.onload = null;
      ui.figure.dataset.shown = JSON.stringify(request);
      ui.body.dataset.state = 'ready';
    };
    ui.picture.src = state.shownUrl;
    ui.picture.hidden = false;
    ui.picture.classList.remove('stale');
    ui.placeholder.hidden = true;
    ui.error.hidden = true;
    ui.download.disabled = false;
    ui.status.textContent = `${request.width} \u00d7 ${request.height}, rendered in ${Math.round(milliseconds)} ms`;
  }

  async function render() {
    writeAddress();
    if (!state.description) return;
    const request = renderRequest();
    const number = ++state.renderCount;
    if (state.renderAbort) state.renderAbort.abort();
    const abort = new AbortController();
    state.renderAbort = abort;
    setBusy(true);
    ui.status.textContent = 'Rendering\u2026';
    const started = performance.now();
    try {
      const response = await fetchRetrying('/v1/render', {
        method: 'POST',
        headers: { 'Content-Type': 'application/json' },
        body: JSON.stringify(request),
        signal: abort.signal,
      });
      if (!response.ok) throw await failureOf(response);
      const blob = await response.blob();
      if (number !== state.renderCount) return;
      showPicture(blob, request, performance.now() - started);
    } catch (failure) {
      if (number !== state.renderCount || failure.name === 'AbortError') return;
      if (failure instanceof ServerError) {
        showFailure(`The picture could not be rendered (${failure.status} ${failure.error}).`,
          failure.reason);
      } else {
        showFailure('The server could not be reached.', String(failure.message || failure));
      }
    } finally {
      if (number === state.renderCount) setBusy(false);
    }
  }

  async function openDocument(name, wanted) {
    const number = ++state.documentCount;
    state.description = null;
    ui.layers.replaceChildren();
    try {
      const description = await getJson(`/v1/documents/${encodeName(name)}`);
      if (number !== state.documentCount) return;
      state.description = description;
      const boxes = description.layers.map((layer) => layerBox(layer, wanted && wanted.layers.get(layer.index)));
      ui.layers.replaceChildren(...boxes);
      const documentOption = ui.size.querySelector('option[value=document]');
      documentOption.textContent = `The document's size (${description.width} \u00d7 ${description.height})`;
    } catch (failure) {
      if (number !== state.documentCount) return;
      showFailure(`Document ${name} could not be opened.`, failure.reason || String(failure.message || failure));
      writeAddress();
      return;
    }
    await render();
  }

  function download() {
    if (!state.shownUrl) return;
    const link = Object.assign(document.createElement('a'), { href: state.shownUrl, download: state.shownName });
    document.body.append(link);
    link.click();
    link.remove();
  }

  async function start() {
    ui.document.addEventListener('change', () => openDocument(ui.document.value, null));
    ui.size.addEventListener('change', render);
    // Every design, grid and resolution control of every layer sits inside the layer list.
    ui.layers.addEventListener('change', render);
    ui.download.addEventListener('click', download);
    document.getElementById('controls').addEventListener('submit', (event) => event.preventDefault());

    const wanted = readAddress();
    chooseWidth(wanted.width);
    let documents;
    try {
      const [documentList, designList] = await Promise.all([getJson('/v1/documents'), getJson('/v1/designs')]);
      documents = documentList.documents || [];
      state.designs = designList.designs || [];
    } catch (failure) {
      showFailure('The server\'s lists could not be read.', failure.reason || String(failure.message || failure));
      return;
    }
    fillSelect(ui.document, documents);
    if (documents.length === 0) {
      ui.placeholder.textContent = 'The document folder holds no documents.';
      ui.body.dataset.state = 'empty';
      return;
    }
    ui.document.value = documents.includes(wanted.document) ? wanted.document : documents[0];
    await openDocument(ui.document.value, ui.document.value === wanted.document ? wanted : null);
  }

  start();
})();
