// Signs and verifies ML-DSA-87 signatures with @noble/post-quantum, an implementation
// independent of ours, so that the tests can check that both agree.
//
//   node noble_ml_dsa87.mjs NOBLE_PREFIX verify PUBLIC_KEY MESSAGE SIGNATURE
//     prints "valid" or "invalid"
//   node noble_ml_dsa87.mjs NOBLE_PREFIX sign MESSAGE PUBLIC_KEY_OUT SIGNATURE_OUT
//     makes a fresh key pair, signs MESSAGE, writes the public key and the signature
//
// Every argument after the command is a file of raw bytes. Pure mode, empty context.
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { pathToFileURL } from 'node:url';

const [prefix, command, ...files] = process.argv.slice(2);
const modulePath = join(prefix, 'node_modules', '@noble', 'post-quantum', 'ml-dsa.js');
const { ml_dsa87 } = await import(pathToFileURL(modulePath).href);
const read = (path) => new Uint8Array(readFileSync(path));

if (command === 'verify') {
  const [publicKey, message, signature] = files.map(read);
  console.log(ml_dsa87.verify(signature, message, publicKey) ? 'valid' : 'invalid');
} else if (command === 'sign') {
  const [messagePath, publicKeyPath, signaturePath] = files;
  const { publicKey, secretKey } = ml_dsa87.keygen();
  writeFileSync(publicKeyPath, publicKey);
  writeFileSync(signaturePath, ml_dsa87.sign(read(messagePath), secretKey));
} else {
  console.error(`unknown command: ${command}`);
  process.exit(2);
}
