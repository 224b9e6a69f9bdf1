// Builds the demo world map: Natural Earth 110m country outlines (public domain, through the
// world-atlas package), projected with Natural Earth I into a 1000-wide SVG. Each country is one
// self-closing <path> carrying its ISO 3166-1 alpha-2 code and a label point (the centroid of its
// largest part, so that overseas territories do not pull it into the sea). Outlines without an
// ISO code (disputed areas) stay as plain background paths. Usage: node make-world-svg.mjs OUT
import { readFileSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { geoNaturalEarth1, geoPath, geoArea } from 'd3-geo';
import { feature } from 'topojson-client';
import countries from 'i18n-iso-countries';

const require = createRequire(import.meta.url);
const topo = JSON.parse(readFileSync(require.resolve('world-atlas/countries-110m.json'), 'utf8'));

const WIDTH = 1000;
const HEIGHT = 488;
const out = process.argv[2];
if (!out) {
  console.error('usage: node make-world-svg.mjs OUT.svg');
  process.exit(2);
}

// Natural Earth leaves a few areas without a numeric code; these have an agreed user code.
const EXTRA = { Kosovo: 'XK' };

const world = feature(topo, topo.objects.countries);
// Antarctica would take a fifth of the height and never shows an attacker.
const shown = world.features.filter((f) => f.id !== '010');

const projection = geoNaturalEarth1().fitExtent([[4, 4], [WIDTH - 4, HEIGHT - 4]], {
  type: 'FeatureCollection',
  features: shown,
});
const path = geoPath(projection).digits(1);

function largestPart(geometry) {
  if (geometry.type !== 'MultiPolygon') return geometry;
  let best = null;
  let bestArea = -1;
  for (const coordinates of geometry.coordinates) {
    const part = { type: 'Polygon', coordinates };
    const area = geoArea(part);
    if (area > bestArea) {
      bestArea = area;
      best = part;
    }
  }
  return best;
}

const round = (v) => Math.max(0, Math.round(v * 10) / 10).toFixed(1);

const lines = [];
let coded = 0;
const seen = new Set();
for (const f of shown) {
  const d = path(f);
  if (!d) continue;
  let cc = f.id ? countries.numericToAlpha2(f.id) : undefined;
  if (!cc) cc = EXTRA[f.properties?.name];
  if (cc && !seen.has(cc)) {
    seen.add(cc);
    const [x, y] = path.centroid(largestPart(f.geometry));
    lines.push(`<path d="${d}" data-cc="${cc}" data-x="${round(x)}" data-y="${round(y)}" />`);
    coded++;
  } else {
    lines.push(`<path d="${d}" />`);
  }
}

const svg =
  `<?xml version="1.0" encoding="UTF-8"?>\n` +
  `<!-- Natural Earth 110m countries (public domain), Natural Earth I projection. -->\n` +
  `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${WIDTH} ${HEIGHT}" width="${WIDTH}" height="${HEIGHT}">\n` +
  lines.join('\n') +
  `\n</svg>\n`;
writeFileSync(out, svg);
console.log(`${out}: ${coded} countries, ${lines.length - coded} background, ${svg.length} bytes`);
