// Makes what a release server holds for the update tests: a release key
// pair in the signing tool's formats, a package (the program with another
// version in its embedded configuration), its signature file and the
// manifest that names them.
import crypto from 'node:crypto';

const b64 = (bytes) => Buffer.from(bytes).toString('base64');

// A key pair with a random key id. `publicKeyText` is what the program takes
// as its release key: the base64 of the two-line public-key file.
export function makeReleaseKey() {
  const { publicKey, privateKey } = crypto.generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyId = crypto.randomBytes(8);
  const idText = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  const file = `untrusted comment: minisign public key: ${idText}\n${b64(Buffer.concat([Buffer.from('Ed'), keyId, raw]))}\n`;
  return { privateKey, keyId, publicKeyText: b64(file) };
}

// The signature file of `data` (prehashed with BLAKE2b-512, as the signing
// tool does by default), as base64 the way a manifest carries it.
// `legacy`: the older form that signs the data itself.
export function signPackage(data, key, { legacy = false, trustedComment = 'timestamp:1765000000\tfile:tarnwick' } = {}) {
  const message = legacy ? data : crypto.createHash('blake2b512').update(data).digest();
  const signature = crypto.sign(null, message, key.privateKey);
  const global = crypto.sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), key.privateKey);
  const line = b64(Buffer.concat([Buffer.from(legacy ? 'Ed' : 'ED'), key.keyId, signature]));
  const file = `untrusted comment: signature from tarnwick release key\n${line}\n`
    + `trusted comment: ${trustedComment}\n${b64(global)}\n`;
  return b64(file);
}

// The program's bytes with its embedded version `from` replaced by `to`
// (the same length, so nothing else moves). Throws unless the version
// occurs exactly once.
export function withVersion(program, from, to) {
  if (from.length !== to.length) throw new Error('the versions must have the same length');
  const needle = Buffer.from(`"version":"${from}"`);
  const at = program.indexOf(needle);
  if (at < 0 || program.indexOf(needle, at + 1) >= 0) throw new Error(`"version":"${from}" is not in the program once`);
  const out = Buffer.from(program);
  out.write(`"version":"${to}"`, at);
  return out;
}

export function manifest({ version, notes = '', url, signature }) {
  return JSON.stringify({
    version,
    notes,
    pub_date: '2026-12-14T12:00:00Z',
    platforms: { 'linux-x86_64': { url, signature } },
  });
}
