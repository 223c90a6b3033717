// The page's whole logic: it speaks the same eSCL resources as any network
// scanning client (ScannerCapabilities, ScannerStatus, ScanJobs), so the
// service has no second interface to keep in step.
'use strict';

const SCAN_NS = 'http://schemas.hp.com/imaging/escl/2011/05/03';
const PWG_NS = 'http://www.pwg.org/schemas/2010/12/sm';
const ROOT = '/eSCL';
const SUFFIX = { 'image/jpeg': 'jpg', 'image/png': 'png', 'application/pdf': 'pdf' };
const FORMAT_NAME = { 'image/jpeg': 'JPEG', 'image/png': 'PNG', 'application/pdf': 'PDF' };
const MODE_NAME = { RGB24: 'Colour', Grayscale8: 'Grey', RGB48: 'Colour, 16 bits',
                    Grayscale16: 'Grey, 16 bits', BlackAndWhite1: 'Black and white' };

const $ = (id) => document.getElementById(id);
const platen = { width: 3625, height: 3779, resolutions: [] };
let area = null;        // {x, y, width, height} in 1/300 inch, or null for the whole glass
let busy = false;
let previewUrl = null;

function texts(parent, ns, name) {
  return Array.from(parent.getElementsByTagNameNS(ns, name), (node) => node.textContent.trim());
}

function fill(select, values, labels, chosen) {
  select.replaceChildren(...values.map((value) => {
    const option = document.createElement('option');
    option.value = value;
    option.textContent = labels[value] || value;
    option.selected = value === chosen;
    return option;
  }));
}

async function xml(path) {
  const response = await fetch(ROOT + path, { cache: 'no-store' });
  if (!response.ok) throw new Error(path + ': ' + response.status);
  return new DOMParser().parseFromString(await response.text(), 'text/xml');
}

async function loadCapabilities() {
  const caps = await xml('/ScannerCapabilities');
  $('model').textContent = texts(caps, PWG_NS, 'MakeAndModel')[0] || 'Scanner';
  platen.width = Number(texts(caps, SCAN_NS, 'MaxWidth')[0]) || platen.width;
  platen.height = Number(texts(caps, SCAN_NS, 'MaxHeight')[0]) || platen.height;
  platen.resolutions = [...new Set(texts(caps, SCAN_NS, 'XResolution').map(Number))];
  fill($('mode'), [...new Set(texts(caps, SCAN_NS, 'ColorMode'))], MODE_NAME, 'RGB24');
  fill($('resolution'), platen.resolutions.map(String), {}, '300');
  fill($('format'), [...new Set(texts(caps, SCAN_NS, 'DocumentFormatExt'))], FORMAT_NAME, 'application/pdf');
}

async function refreshStatus() {
  try {
    const status = await xml('/ScannerStatus');
    const state = texts(status, PWG_NS, 'State')[0] || 'Unknown';
    if (!busy) $('status').textContent = state === 'Idle' ? 'Ready' : 'Busy: ' + state;
  } catch (error) {
    $('status').textContent = 'No answer from the scanner service';
  }
}

function settingsXml(mode, resolution, format, region, intent) {
  const regionXml = region
    ? '<pwg:ScanRegions pwg:MustHonor="true"><pwg:ScanRegion>' +
      '<pwg:ContentRegionUnits>escl:ThreeHundredthsOfInches</pwg:ContentRegionUnits>' +
      `<pwg:XOffset>${region.x}</pwg:XOffset><pwg:YOffset>${region.y}</pwg:YOffset>` +
      `<pwg:Width>${region.width}</pwg:Width><pwg:Height>${region.height}</pwg:Height>` +
      '</pwg:ScanRegion></pwg:ScanRegions>'
    : '';
  return '<?xml version="1.0" encoding="UTF-8"?>' +
    `<scan:ScanSettings xmlns:scan="${SCAN_NS}" xmlns:pwg="${PWG_NS}">` +
    '<pwg:Version>2.63</pwg:Version>' + `<scan:Intent>${intent}</scan:Intent>` + regionXml +
    '<pwg:InputSource>Platen</pwg:InputSource>' +
    `<scan:DocumentFormatExt>${format}</scan:DocumentFormatExt>` +
    `<scan:XResolution>${resolution}</scan:XResolution><scan:YResolution>${resolution}</scan:YResolution>` +
    `<scan:ColorMode>${mode}</scan:ColorMode></scan:ScanSettings>`;
}

// One job: create it, fetch its document, let the service forget it.
async function runJob(settings) {
  const created = await fetch(ROOT + '/ScanJobs', {
    method: 'POST', headers: { 'Content-Type': 'text/xml' }, body: settings });
  if (created.status === 503) throw new Error('The scanner is busy; try again in a moment.');
  if (created.status !== 201) throw new Error('The scan was refused: ' + (await created.text()).trim());
  const job = new URL(created.headers.get('Location'), location.href).pathname;
  const document = await fetch(job + '/NextDocument', { cache: 'no-store' });
  if (!document.ok) throw new Error('The scan failed (' + document.status + ').');
  const blob = await document.blob();
  fetch(job, { method: 'DELETE' }).catch(() => {});
  return blob;
}

function setBusy(text) {
  busy = text !== null;
  for (const id of ['preview-button', 'scan-button', 'clear-button']) $(id).disabled = busy;
  if (busy) $('status').textContent = text;
  else refreshStatus();
}

function showResult(text, isError) {
  $('result').className = isError ? 'error' : '';
  $('result').textContent = text;
}

async function preview() {
  setBusy('Scanning a preview…');
  showResult('', false);
  try {
    const lowest = Math.min(...platen.resolutions) || 200;
    const blob = await runJob(settingsXml('RGB24', lowest, 'image/jpeg', null, 'Preview'));
    if (previewUrl) URL.revokeObjectURL(previewUrl);
    previewUrl = URL.createObjectURL(blob);
    const image = $('preview');
    image.onload = () => {
      image.classList.add('shown');
      $('hint').hidden = true;
      document.body.dataset.preview = 'shown';
    };
    image.src = previewUrl;
  } catch (error) {
    showResult(error.message, true);
  } finally {
    setBusy(null);
  }
}

async function scan() {
  const mode = $('mode').value, resolution = $('resolution').value, format = $('format').value;
  setBusy('Scanning…');
  showResult('', false);
  try {
    const blob = await runJob(settingsXml(mode, resolution, format, area, 'Document'));
    const stamp = new Date().toISOString().replace(/[-:]/g, '').replace('T', '-').slice(0, 15);
    const link = document.createElement('a');
    link.href = URL.createObjectURL(blob);
    link.download = `scan-${stamp}.${SUFFIX[format] || 'bin'}`;
    link.textContent = 'Download ' + link.download + ' (' + Math.round(blob.size / 1024) + ' KiB)';
    $('result').replaceChildren(link);
    link.click();
    document.body.dataset.scanned = link.download;
  } catch (error) {
    showResult(error.message, true);
  } finally {
    setBusy(null);
  }
}

function showArea() {
  const selection = $('selection');
  if (!area) {
    selection.hidden = true;
    $('area').textContent = 'Area: whole glass';
    return;
  }
  selection.hidden = false;
  selection.style.left = (100 * area.x / platen.width) + '%';
  selection.style.top = (100 * area.y / platen.height) + '%';
  selection.style.width = (100 * area.width / platen.width) + '%';
  selection.style.height = (100 * area.height / platen.height) + '%';
  const mm = (units) => Math.round(units * 25.4 / 300);
  $('area').textContent = `Area: ${mm(area.width)} × ${mm(area.height)} mm at ` +
    `${mm(area.x)}, ${mm(area.y)} mm`;
}

// Dragging on the glass (mouse, pen or finger) chooses the area.
function watchSelection() {
  const frame = $('frame');
  let start = null;
  const point = (event) => {
    const box = frame.getBoundingClientRect();
    const clamp = (value) => Math.min(Math.max(value, 0), 1);
    return { u: clamp((event.clientX - box.left) / box.width),
             v: clamp((event.clientY - box.top) / box.height) };
  };
  const update = (event) => {
    const end = point(event);
    const x = Math.round(Math.min(start.u, end.u) * platen.width);
    const y = Math.round(Math.min(start.v, end.v) * platen.height);
    const width = Math.round(Math.abs(end.u - start.u) * platen.width);
    const height = Math.round(Math.abs(end.v - start.v) * platen.height);
    area = width >= 16 && height >= 16 ? { x, y, width, height } : null;
    showArea();
  };
  // The preview image must not start a drag of its own instead.
  frame.addEventListener('dragstart', (event) => event.preventDefault());
  frame.addEventListener('pointerdown', (event) => {
    event.preventDefault();
    start = point(event);
    frame.setPointerCapture(event.pointerId);
  });
  frame.addEventListener('pointercancel', () => { start = null; });
  frame.addEventListener('pointermove', (event) => { if (start) update(event); });
  frame.addEventListener('pointerup', (event) => {
    if (!start) return;
    update(event);
    start = null;
    document.body.dataset.area = area ? `${area.x},${area.y},${area.width},${area.height}` : '';
  });
}

async function start() {
  $('preview-button').addEventListener('click', preview);
  $('scan-button').addEventListener('click', scan);
  $('clear-button').addEventListener('click', () => { area = null; showArea(); });
  watchSelection();
  try {
    await loadCapabilities();
    document.body.dataset.ready = 'yes';
  } catch (error) {
    showResult('The scanner service did not answer: ' + error.message, true);
  }
  refreshStatus();
  setInterval(refreshStatus, 3000);
}

start();
