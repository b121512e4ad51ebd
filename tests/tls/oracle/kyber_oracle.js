// Answers Kyber-768 requests with the round-3 reference implementation so the
// tests can check our code against an independent one.
// Each input line is a request; each output line answers it, in hex:
//   keygen               -> <pk> <sk>
//   encaps <pk>          -> <ct> <ss>
//   decaps <ct> <sk>     -> <ss>
'use strict';
const fs = require('fs');
const kyber = require('crystals-kyber');

const hex = (a) => Buffer.from(a).toString('hex');
const bin = (h) => Array.from(Buffer.from(h, 'hex'));

const out = [];
for (const line of fs.readFileSync(0, 'utf8').split('\n')) {
  const [op, ...args] = line.trim().split(/\s+/);
  if (!op) continue;
  if (op === 'keygen') {
    const [pk, sk] = kyber.KeyGen768();
    out.push(`${hex(pk)} ${hex(sk)}`);
  } else if (op === 'encaps') {
    const [ct, ss] = kyber.Encrypt768(bin(args[0]));
    out.push(`${hex(ct)} ${hex(ss)}`);
  } else if (op === 'decaps') {
    out.push(hex(kyber.Decrypt768(bin(args[0]), bin(args[1]))));
  } else {
    process.stderr.write(`unknown request: ${op}\n`);
    process.exit(2);
  }
}
process.stdout.write(out.join('\n') + '\n');
