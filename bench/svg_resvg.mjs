// Times the corpus of typical icon documents through resvg (its Node binding)
// and through our renderer's benchmark, in one run: every icon at the size the
// icon import renders (longer side 128), in-process on each side, best of 3
// per icon after one warm-up pass. Prints the median and p99 per icon and the
// ratio ours / resvg. Run through bench/svg_resvg.sh, which installs resvg.
// usage: node bench/svg_resvg.mjs <svg_render_bench binary> <corpus dir> <resvg install dir>
import { execFileSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { join } from 'node:path';

const [binary, corpusDir, resvgDir] = process.argv.slice(2);
const kSize = 128;
const kRuns = 3;

function percentile(sorted, share) {
  const rank = Math.min(Math.max(Math.ceil(share * sorted.length), 1), sorted.length);
  return sorted[rank - 1];
}

function ours() {
  const out = execFileSync(binary, ['--benchmark_filter=BM_RenderCorpus', '--benchmark_format=json'],
    { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  const run = JSON.parse(out).benchmarks.find((b) => b.name.startsWith('BM_RenderCorpus'));
  return { icons: run.icons, median: run.median_us, p99: run.p99_us };
}

function resvg() {
  const { Resvg } = createRequire(join(resvgDir, 'package.json'))('@resvg/resvg-js');
  const files = readdirSync(corpusDir).filter((f) => f.endsWith('.svg')).sort();
  const documents = files.map((f) => readFileSync(join(corpusDir, f)));
  // The longer side at kSize, as our renderer sizes its raster.
  const options = documents.map((svg) => {
    const probe = new Resvg(svg, { font: { loadSystemFonts: false } });
    const mode = probe.width >= probe.height ? 'width' : 'height';
    return { fitTo: { mode, value: kSize }, font: { loadSystemFonts: false } };
  });
  const render = (i) => new Resvg(documents[i], options[i]).render().pixels;
  documents.forEach((_, i) => render(i));  // warm-up
  const best = documents.map(() => Infinity);
  for (let run = 0; run < kRuns; ++run) {
    documents.forEach((_, i) => {
      const start = process.hrtime.bigint();
      render(i);
      best[i] = Math.min(best[i], Number(process.hrtime.bigint() - start) / 1000);
    });
  }
  best.sort((a, b) => a - b);
  return { icons: documents.length, median: percentile(best, 0.5), p99: percentile(best, 0.99) };
}

const a = ours();
const b = resvg();
const line = (name, r) => console.log(`${name.padEnd(8)} ${String(r.icons).padStart(4)} icons  median ${r.median.toFixed(1).padStart(8)} us  p99 ${r.p99.toFixed(1).padStart(8)} us`);
line('ours', a);
line('resvg', b);
console.log(`ratio ours/resvg: median ${(a.median / b.median).toFixed(2)}  p99 ${(a.p99 / b.p99).toFixed(2)}`);
