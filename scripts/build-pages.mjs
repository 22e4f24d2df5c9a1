// The page build: turns every page of a folder (its top-level *.html) and
// the module graph of each page's module scripts into what the program
// embeds: one script per page entry under assets/, named with a content
// hash, holding every module the entry imports statically, and each page's
// head rewritten to load it. Dynamically imported modules (the language
// tables) are built once, apart, and loaded on demand. Every other file
// (styles, classic scripts, images, the sound) is copied unchanged.
//
//   node scripts/build-pages.mjs --root ui --out DIR
//   node scripts/build-pages.mjs --root tests/e2e/pages --prefix /test --modules ui --out DIR
//
// --prefix: the URL path the folder is served under ("" for the front end);
// --modules: the folder that absolute module paths outside the prefix name
// ("/assets/i18n.js"), by default the root itself.
//
// DIR/manifest.json lists the files written and, for every output, the
// sources it was made from with their SHA-256, so the embed step can refuse
// a page whose sources changed after its build. Pages stay plain ES modules:
// the same sources run unbundled (the program's --ui-dir switch).
import { createHash } from 'node:crypto';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export class PageBuildError extends Error {}

// Files of the source folder that are not part of the front end.
const NOT_SHIPPED = [/\.md$/i, /(^|\/)glossary\//];

// Classic scripts up to this size are put in the pages that load them.
const INLINE_SCRIPT_MAX = 4096;

// What the first paint of a page that uses the design tokens waits for.
const FIRST_PAINT_FONT = '/fonts/geist-sans-latin.woff2';

const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// The tags of a page outside its comments, with their attributes.
function findTags(html, name) {
  const comments = [...html.matchAll(/<!--[\s\S]*?-->/g)].map((m) => [m.index, m.index + m[0].length]);
  const inComment = (i) => comments.some(([a, b]) => i >= a && i < b);
  const re = name === 'script'
    ? /<script\b([^>]*)>([\s\S]*?)<\/script\s*>/gi
    : new RegExp(`<${name}\\b([^>]*)>`, 'gi');
  const tags = [];
  for (const m of html.matchAll(re)) {
    if (inComment(m.index)) continue;
    const attrs = {};
    for (const a of m[1].matchAll(/([^\s=/>]+)(?:\s*=\s*(?:"([^"]*)"|'([^']*)'|([^\s>]+)))?/g)) {
      attrs[a[1].toLowerCase()] = a[2] ?? a[3] ?? a[4] ?? '';
    }
    tags.push({ start: m.index, end: m.index + m[0].length, attrs, body: m[2] ?? '' });
  }
  return tags;
}

// A page that may load a language table learns which one it will want
// before its modules arrive: this inline script (hashed for the content
// security policy like any other) picks the language as i18n.js does (the
// stored choice, else the first browser language with a table) and preloads
// that table, so it is fetched beside the page's script instead of after it.
// A wrong guess costs one fetch; i18n.js still decides.
function tableHint(tables) {
  const code = `(() => {
  const tables = ${JSON.stringify(tables)};
  const known = (c) => c === 'en' || Object.hasOwn(tables, c);
  let code = null;
  try {
    const stored = localStorage.getItem('twk-language');
    if (stored !== 'auto' && known(stored)) code = stored;
  } catch (_) { /* no storage: the browser's languages */ }
  if (code === null) {
    for (const l of [...(navigator.languages || []), navigator.language]) {
      if (typeof l !== 'string') continue;
      const lower = l.trim().toLowerCase();
      const base = lower.split('-')[0];
      code = known(lower) ? lower : known(base) ? base : null;
      if (code !== null) break;
    }
  }
  if (code !== null && code !== 'en') {
    const link = document.createElement('link');
    link.rel = 'modulepreload';
    link.href = tables[code];
    document.head.append(link);
  }
})();`;
  return `<script>${code}</script>`;
}

function describe(err) {
  return (err.errors ?? [{ text: String(err) }]).map((e) => {
    const where = e.location ? `${e.location.file}:${e.location.line}: ` : '';
    return `${where}${e.text}`;
  }).join('\n  ');
}

function walk(dir, rel = '') {
  const out = [];
  for (const name of readdirSync(path.join(dir, rel)).sort()) {
    const r = rel ? `${rel}/${name}` : name;
    if (statSync(path.join(dir, r)).isDirectory()) out.push(...walk(dir, r));
    else out.push(r);
  }
  return out;
}

// Removes the previous output, refusing a folder that is not one.
function cleanOut(out) {
  if (!existsSync(out)) return;
  if (readdirSync(out).length > 0 && !existsSync(path.join(out, 'manifest.json'))) {
    throw new PageBuildError(`${out} is not empty and holds no page build: not touching it`);
  }
  rmSync(out, { recursive: true, force: true });
}

// Page libraries served under /vendor/ (the program embeds the same files
// for the unbundled pages): URL path -> the pinned package's file.
const REPO = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');
const VENDOR = Object.freeze({
  '/vendor/driver.js': path.join(REPO, 'node_modules/driver.js/dist/driver.js.mjs'),
});

export async function buildPages({ root, out, prefix = '', modules = root, minify = true }) {
  const esbuild = await import('esbuild');
  root = path.resolve(root);
  out = path.resolve(out);
  modules = path.resolve(modules);
  const cwd = process.cwd();

  // A URL path of the served origin -> the source file it names.
  const fileForUrl = (urlPath) => {
    if (Object.hasOwn(VENDOR, urlPath)) return VENDOR[urlPath];
    if (prefix && urlPath.startsWith(`${prefix}/`)) return path.join(root, urlPath.slice(prefix.length + 1));
    return path.join(modules, urlPath.slice(1));
  };

  // --- the pages and their module scripts ---
  const pages = readdirSync(root).filter((f) => f.endsWith('.html') && statSync(path.join(root, f)).isFile()).sort();
  const virtual = new Map();  // id -> { contents, resolveDir }
  const entries = new Set();
  const plans = [];
  for (const name of pages) {
    const file = path.join(root, name);
    const html = readFileSync(file, 'utf8');
    const scripts = [];
    for (const tag of findTags(html, 'script')) {
      if ((tag.attrs.type ?? '').toLowerCase() !== 'module') continue;
      let entry;
      if (tag.attrs.src !== undefined) {
        const url = new URL(tag.attrs.src, `http://page${prefix}/${name}`);
        if (url.origin !== 'http://page') throw new PageBuildError(`${name}: module script ${tag.attrs.src} is not ours`);
        entry = fileForUrl(decodeURIComponent(url.pathname));
        if (!existsSync(entry)) throw new PageBuildError(`${name}: module script ${tag.attrs.src} does not exist`);
      } else {
        // An inline module script becomes an entry of its own, so its
        // imports are bundled like any other (its text stays the source).
        entry = `inline:${name}#${scripts.length}`;
        virtual.set(entry, { contents: tag.body, resolveDir: root });
      }
      entries.add(entry);
      scripts.push({ tag, entry });
    }
    plans.push({ name, file, html, scripts });
  }

  // --- the bundle ---
  const urlPaths = {
    name: 'origin-paths',
    setup(build) {
      build.onResolve({ filter: /^inline:/ }, (args) => ({ path: args.path, namespace: 'inline' }));
      build.onLoad({ filter: /.*/, namespace: 'inline' }, (args) => ({ ...virtual.get(args.path), loader: 'js' }));
      // In the pages, "/assets/x.js" is a path of the served origin.
      build.onResolve({ filter: /^\// }, (args) => {
        if (args.kind === 'entry-point') return undefined;
        const target = fileForUrl(args.path);
        if (!existsSync(target)) return { errors: [{ text: `${args.path} does not exist` }] };
        return { path: target };
      });
    },
  };
  const common = {
    absWorkingDir: cwd,
    outdir: path.join(out, 'assets'),
    bundle: true,
    format: 'esm',
    target: 'chrome120',
    minify,
    charset: 'utf8',
    legalComments: 'none',
    entryNames: '[name]-[hash]',
    chunkNames: '[name]-[hash]',
    metafile: true,
    logLevel: 'silent',
  };
  cleanOut(out);

  // First the module graph of every page, nothing written: which modules
  // each entry reaches by static imports, and which are loaded on demand.
  let graph;
  try {
    graph = await esbuild.build({ ...common, entryPoints: [...entries], splitting: true, write: false, plugins: [urlPaths] });
  } catch (err) {
    // Name the pages that fail: each page's graph built alone.
    const failing = [];
    for (const plan of plans) {
      try {
        await esbuild.build({ absWorkingDir: cwd, entryPoints: plan.scripts.map((s) => s.entry), outdir: out,
          bundle: true, splitting: true, format: 'esm', write: false, logLevel: 'silent', plugins: [urlPaths] });
      } catch (_) {
        failing.push(plan.name);
      }
    }
    throw new PageBuildError(`${failing.join(', ') || 'the pages'}: the modules do not build:\n  ${describe(err)}`);
  }
  const inputKey = (entry) => (entry.startsWith('inline:') ? `inline:${entry}` : path.relative(cwd, entry).split(path.sep).join('/'));
  const { inputs } = graph.metafile;
  const staticSet = (key) => {
    const seen = new Set([key]);
    const todo = [key];
    while (todo.length) {
      for (const imp of inputs[todo.pop()]?.imports ?? []) {
        if (imp.external || imp.kind !== 'import-statement' || seen.has(imp.path)) continue;
        seen.add(imp.path);
        todo.push(imp.path);
      }
    }
    return seen;
  };
  const onDemand = new Set();
  for (const i of Object.values(inputs)) {
    for (const imp of i.imports) if (imp.kind === 'dynamic-import' && !imp.external) onDemand.add(imp.path);
  }

  // What a page loads before its first paint is one script: its entry with
  // every module it imports statically. Shared chunks would each be a request
  // of their own (a dozen for the main window), and a page's first paint waits
  // for all of them; the few kilobytes a page repeats cost less than the
  // requests. What is loaded on demand (the language tables) is built once,
  // apart, and named by its URL in the pages that ask for it.
  let demandBuild = { metafile: { outputs: {} } };
  if (onDemand.size > 0) {
    demandBuild = await esbuild.build({ ...common, entryPoints: [...onDemand].map((k) => path.resolve(cwd, k)),
      splitting: true, write: true, plugins: [urlPaths] });
  }
  // Input key -> its output as the pages' scripts name it: every script
  // sits in assets/, so the name relative to the importer is its own.
  const demandUrl = new Map();
  for (const [file, o] of Object.entries(demandBuild.metafile.outputs)) {
    if (o.entryPoint) demandUrl.set(o.entryPoint, `./${path.basename(file)}`);
  }
  // A dynamic import of a module that the page also imports statically
  // stays inside the page (one instance of its state); any other points at
  // the module built apart.
  const onDemandApart = (reached) => ({
    name: 'on-demand-apart',
    setup(build) {
      build.onResolve({ filter: /.*/ }, (args) => {
        if (args.kind !== 'dynamic-import') return undefined;
        const target = args.path.startsWith('/') ? fileForUrl(args.path) : path.resolve(args.resolveDir, args.path);
        const key = path.relative(cwd, target).split(path.sep).join('/');
        if (reached.has(key) || !demandUrl.has(key)) return undefined;
        return { path: demandUrl.get(key), external: true };
      });
    },
  });
  const pageBuilds = await Promise.all([...entries].map((entry) => esbuild.build({ ...common, entryPoints: [entry],
    splitting: false, write: true, plugins: [onDemandApart(staticSet(inputKey(entry))), urlPaths] })));
  const outputs = { ...demandBuild.metafile.outputs };
  for (const b of pageBuilds) Object.assign(outputs, b.metafile.outputs);
  const result = { metafile: { outputs, inputs } };
  const outputFor = new Map();  // a page's entry -> its script
  for (const b of pageBuilds) {
    for (const [file, o] of Object.entries(b.metafile.outputs)) if (o.entryPoint) outputFor.set(o.entryPoint, file);
  }
  const urlOf = (outFile) => `${prefix}/${path.relative(out, path.resolve(cwd, outFile)).split(path.sep).join('/')}`;
  const outputOfRef = new Map(Object.keys(outputs).map((f) => [`./${path.basename(f)}`, f]));
  const sourceFile = (input) => (input.startsWith('inline:') ? null : path.resolve(cwd, input));

  // Outputs reachable from one output: static imports only, or all.
  const closure = (start, kinds) => {
    const seen = new Set([start]);
    const todo = [start];
    while (todo.length) {
      for (const imp of outputs[todo.pop()].imports) {
        const next = imp.external ? outputOfRef.get(imp.path) : imp.path;
        if (next === undefined || !kinds.includes(imp.kind) || seen.has(next)) continue;
        seen.add(next);
        todo.push(next);
      }
    }
    return [...seen];
  };

  // The language tables among chunks loaded on demand: those made from
  // locales/<code>.js, by code.
  const languageTables = (files) => {
    const tables = {};
    for (const f of files) {
      for (const input of Object.keys(outputs[f].inputs)) {
        const m = /(?:^|\/)locales\/([a-z]{2})\.js$/.exec(input);
        if (m) tables[m[1]] = urlOf(f);
      }
    }
    return tables;
  };

  // --- the pages, rewritten ---
  const manifest = { prefix, root, pages: {}, files: {} };
  const hashOf = new Map();
  const sourceRecord = (file) => {
    if (!hashOf.has(file)) hashOf.set(file, sha256(readFileSync(file)));
    return { path: file, sha256: hashOf.get(file) };
  };
  for (const plan of plans) {
    let html = plan.html;
    const sources = new Set([plan.file]);
    const edits = [];
    let tablesHinted = false;
    const preloaded = new Set();  // chunks already preloaded by an earlier module script
    for (const tag of findTags(html, 'link')) {
      if ((tag.attrs.rel ?? '').toLowerCase() === 'modulepreload') edits.push({ start: tag.start, end: tag.end, text: '' });
    }
    // A small classic script of our own (the theme before the first paint,
    // the window controls) goes inline: a script in the head holds the
    // page's parsing until it is fetched, and each is one request more
    // before the first paint. The file is still copied for other pages.
    for (const tag of findTags(html, 'script')) {
      const a = tag.attrs;
      if (a.src === undefined || a.type !== undefined || a.async !== undefined || a.defer !== undefined || !a.src.startsWith('/')) continue;
      const file = fileForUrl(decodeURIComponent(new URL(a.src, 'http://page/').pathname));
      if (![root, modules].some((d) => file.startsWith(`${d}${path.sep}`)) || !existsSync(file) || statSync(file).size > INLINE_SCRIPT_MAX) continue;
      const code = readFileSync(file, 'utf8').replace(/<\/(script)/gi, '<\\/$1');
      sources.add(file);
      edits.push({ start: tag.start, end: tag.end, text: `<script>${code.trimEnd()}</script>` });
    }
    for (const { tag, entry } of plan.scripts) {
      const outFile = outputFor.get(inputKey(entry));
      if (!outFile) throw new PageBuildError(`${plan.name}: no output for ${entry}`);
      const staticChunks = closure(outFile, ['import-statement']).filter((f) => f !== outFile && f.endsWith('.js'));
      for (const f of closure(outFile, ['import-statement', 'dynamic-import'])) {
        for (const input of Object.keys(outputs[f].inputs)) {
          const s = sourceFile(input);
          if (s) sources.add(s);
        }
      }
      const preloads = staticChunks.filter((f) => !preloaded.has(f)).map((f) => {
        preloaded.add(f);
        return `\n<link rel="modulepreload" href="${urlOf(f)}">`;
      }).join('');
      const onDemand = closure(outFile, ['import-statement', 'dynamic-import']).filter((f) => !staticChunks.includes(f) && f !== outFile);
      const tables = languageTables(onDemand);
      const hint = Object.keys(tables).length > 0 && !tablesHinted ? `${tableHint(tables)}\n` : '';
      tablesHinted ||= hint !== '';
      edits.push({ start: tag.start, end: tag.end, text: `${hint}<script type="module" src="${urlOf(outFile)}"></script>${preloads}` });
    }
    // Text waits for the font: fetch it with the page, not after the styles.
    const links = findTags(html, 'link');
    const theme = links.find((l) => (l.attrs.rel ?? '').toLowerCase() === 'stylesheet' && l.attrs.href === '/theme.css');
    if (theme && !links.some((l) => (l.attrs.rel ?? '').toLowerCase() === 'preload' && l.attrs.href === FIRST_PAINT_FONT)) {
      edits.push({ start: theme.end, end: theme.end,
        text: `\n<link rel="preload" href="${FIRST_PAINT_FONT}" as="font" type="font/woff2" crossorigin>` });
    }
    edits.sort((a, b) => b.start - a.start);
    for (const e of edits) {
      let end = e.end;
      if (e.text === '' && html[end] === '\n') end += 1;  // a removed line leaves no blank one
      html = html.slice(0, e.start) + e.text + html.slice(end);
    }
    writeFileSync(path.join(out, plan.name), html);
    manifest.pages[`${prefix}/${plan.name}`] = { sources: [...sources].sort().map(sourceRecord) };
  }

  // --- the outputs and the other files ---
  const bundled = new Set(Object.keys(result.metafile.inputs).filter((i) => !i.startsWith('inline:')).map((i) => path.resolve(cwd, i)));
  for (const [file, o] of Object.entries(outputs)) {
    const sources = Object.keys(o.inputs).map(sourceFile).filter(Boolean).sort().map(sourceRecord);
    manifest.files[urlOf(file)] = { sources };
  }
  for (const r of walk(root)) {
    const file = path.join(root, r);
    if (NOT_SHIPPED.some((re) => re.test(r)) || bundled.has(file) || (r.endsWith('.html') && !r.includes('/'))) continue;
    mkdirSync(path.dirname(path.join(out, r)), { recursive: true });
    writeFileSync(path.join(out, r), readFileSync(file));
    manifest.files[`${prefix}/${r}`] = { sources: [sourceRecord(file)] };
  }
  for (const page of Object.keys(manifest.pages)) manifest.files[page] = { page: true };
  writeFileSync(path.join(out, 'manifest.json'), `${JSON.stringify(manifest, null, 1)}\n`);
  return manifest;
}

function parseArgs(argv) {
  const opts = {};
  for (let i = 0; i < argv.length; i += 1) {
    const m = /^--(root|out|prefix|modules)$/.exec(argv[i]);
    if (!m || i + 1 >= argv.length) throw new PageBuildError(`unknown argument ${argv[i]}`);
    opts[m[1]] = argv[++i];
  }
  if (!opts.root || !opts.out) throw new PageBuildError('usage: build-pages.mjs --root DIR --out DIR [--prefix P] [--modules DIR]');
  return opts;
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) {
  try {
    await buildPages(parseArgs(process.argv.slice(2)));
  } catch (err) {
    console.error(`page build: ${err instanceof PageBuildError ? err.message : err.stack}`);
    process.exit(1);
  }
}
