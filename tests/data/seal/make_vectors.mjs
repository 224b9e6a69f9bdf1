// Independent sealer for the push-envelope test vectors, built on Node's own crypto module.
// Every key and nonce comes from a SHA-256 of a fixed name, so a rerun writes the same file:
//   node tests/data/seal/make_vectors.mjs > tests/data/seal/vectors.json
import crypto from 'node:crypto';

const LABEL = 'ostrevane-alert-v1';

const sha = (text) => crypto.createHash('sha256').update(text).digest();

// X25519 keys from a 32-byte seed, wrapped in the fixed PKCS#8 / SPKI prefixes of RFC 8410.
const PKCS8_PREFIX = Buffer.from('302e020100300506032b656e04220420', 'hex');
const SPKI_PREFIX = Buffer.from('302a300506032b656e032100', 'hex');
const privateKey = (seed) =>
  crypto.createPrivateKey({ key: Buffer.concat([PKCS8_PREFIX, seed]), format: 'der', type: 'pkcs8' });
const publicKey = (raw) =>
  crypto.createPublicKey({ key: Buffer.concat([SPKI_PREFIX, raw]), format: 'der', type: 'spki' });
const rawPublic = (seed) => {
  const der = crypto.createPublicKey(privateKey(seed)).export({ format: 'der', type: 'spki' });
  return der.subarray(der.length - 32);
};

// Mirror image of the device's opening: fresh ephemeral key, HKDF-SHA-256 over epk || device key,
// AES-256-GCM with the label as associated data, c = ciphertext || tag.
function seal(devicePub, plaintext, ephSeed, nonce, { label = LABEL, swapSalt = false } = {}) {
  const epk = rawPublic(ephSeed);
  const shared = crypto.diffieHellman({ privateKey: privateKey(ephSeed), publicKey: publicKey(devicePub) });
  const salt = swapSalt ? Buffer.concat([devicePub, epk]) : Buffer.concat([epk, devicePub]);
  const key = Buffer.from(crypto.hkdfSync('sha256', shared, salt, Buffer.from(label, 'ascii'), 32));
  const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
  cipher.setAAD(Buffer.from(label, 'ascii'));
  const body = Buffer.concat([cipher.update(plaintext), cipher.final()]);
  return { epk, n: nonce, c: Buffer.concat([body, cipher.getAuthTag()]) };
}

const url = (b) => b.toString('base64url');                           // no padding
const urlPadded = (b) => b.toString('base64').replace(/\+/g, '-').replace(/\//g, '_');
const std = (b) => b.toString('base64');
const envelope = (s, enc) => JSON.stringify({ v: 1, epk: enc(s.epk), n: enc(s.n), c: enc(s.c) });

function device(name) {
  const seed = sha(`dunmarel/seal/device/${name}`);
  return { seed, pub: rawPublic(seed) };
}

// Picks the first ephemeral key and nonce whose standard encodings use "+" and "/" somewhere and
// need padding, so the three alphabets/paddings really differ on the same bytes.
function sealShowingAlphabet(dev, plaintext, name) {
  for (let i = 0; ; i++) {
    const s = seal(dev.pub, plaintext, sha(`dunmarel/seal/eph/${name}/${i}`), sha(`dunmarel/seal/nonce/${name}/${i}`).subarray(0, 12));
    const all = std(s.epk) + std(s.n) + std(s.c);
    if (all.includes('+') && all.includes('/') && std(s.c).endsWith('=')) return s;
  }
}

const vectors = [];
const add = (name, dev, env, expect) =>
  vectors.push({ name, device_seed: std(dev.seed), device_public: std(dev.pub), envelope: env, ...expect });

const alice = device('alice');
const bob = device('bob');
const alert = Buffer.from(JSON.stringify({
  t: 'ban', install: 'inst-7f3a', level: 'high', ip: '203.0.113.7', country: 'NL',
  rule: 'sqli', path: '/login', enforced: true, count: 3,
}), 'utf8');

const same = sealShowingAlphabet(alice, alert, 'alphabet');
add('url-unpadded', alice, envelope(same, url), { plaintext: alert.toString('utf8') });
add('url-padded', alice, envelope(same, urlPadded), { plaintext: alert.toString('utf8') });
add('standard-alphabet', alice, envelope(same, std), { plaintext: alert.toString('utf8') });

const tagOnly = seal(bob.pub, Buffer.alloc(0), sha('dunmarel/seal/eph/empty'), sha('dunmarel/seal/nonce/empty').subarray(0, 12));
add('empty-plaintext', bob, envelope(tagOnly, url), { plaintext: '' });

const french = 'Bouclier « Boutique » : l’adresse 198.51.100.23 est bannie pour 1\u202Fh… 🛡️ 東京';
const utf8 = seal(bob.pub, Buffer.from(french, 'utf8'), sha('dunmarel/seal/eph/utf8'), sha('dunmarel/seal/nonce/utf8').subarray(0, 12));
add('non-ascii-utf8', bob, envelope(utf8, url), { plaintext: french });

// Extra keys are ignored, "v" written as 1.0 is still the number 1, and key order does not matter.
const extra = seal(alice.pub, alert, sha('dunmarel/seal/eph/extra'), sha('dunmarel/seal/nonce/extra').subarray(0, 12));
add('extra-keys', alice,
  `{"kid":"k1","c":"${url(extra.c)}","n":"${url(extra.n)}","epk":"${url(extra.epk)}","v":1.0,"x":[null,{}]}`,
  { plaintext: alert.toString('utf8') });

const otherLabel = seal(alice.pub, alert, sha('dunmarel/seal/eph/label'), sha('dunmarel/seal/nonce/label').subarray(0, 12),
  { label: 'ostrevane-alert-v2' });
add('other-label', alice, envelope(otherLabel, url), { error: 'crypto' });

const swapped = seal(alice.pub, alert, sha('dunmarel/seal/eph/swap'), sha('dunmarel/seal/nonce/swap').subarray(0, 12),
  { swapSalt: true });
add('swapped-salt', alice, envelope(swapped, url), { error: 'crypto' });

// Authenticates, but the bytes are not UTF-8 (a lone continuation byte and a truncated sequence).
const badUtf8 = seal(bob.pub, Buffer.from([0x7b, 0x22, 0x74, 0x22, 0x3a, 0x80, 0xe2, 0x82]),
  sha('dunmarel/seal/eph/badutf8'), sha('dunmarel/seal/nonce/badutf8').subarray(0, 12));
add('invalid-utf8-plaintext', bob, envelope(badUtf8, url), { error: 'format' });

const doc = { label: LABEL, vectors };
if (LABEL.length !== 18) throw new Error('label must be 18 bytes');
process.stdout.write(JSON.stringify(doc, null, 2) + '\n');
