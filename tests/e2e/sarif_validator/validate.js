// Checks SARIF files against the SARIF 2.1.0 schema that the pinned "schemastore" package ships,
// with the pinned ajv: the modules come from the folder that validate-sarif installed them into.
//
// usage: node validate.js NODE_MODULES FILE...
// One line per file ("FILE: valid", or "FILE: INVALID" and its first errors), then
// "N passed, N failed". Exits 0 when every file is valid, 1 when one is not, 3 when the validator
// itself is broken (a module or the schema missing, a schema of another draft): that is a fault of
// the set-up, never a skip.
'use strict';

const fs = require('fs');
const path = require('path');
const { createRequire } = require('module');

const [modules, ...files] = process.argv.slice(2);
if (!modules || files.length === 0) {
  console.error('usage: node validate.js NODE_MODULES FILE...');
  process.exit(3);
}

let Ajv, addFormats, schema;
try {
  const load = createRequire(path.join(path.resolve(modules), 'package.json'));
  Ajv = load('ajv').default;
  addFormats = load('ajv-formats').default;
  schema = JSON.parse(fs.readFileSync(load.resolve('schemastore/schemas/json/sarif-2.1.0.json'), 'utf8'));
} catch (e) {
  console.error(`validate.js: cannot load the validator: ${e.message}`);
  process.exit(3);
}

// The default Ajv class reads draft-07 and no other draft: a pin that brought a schema of another
// draft would be read wrongly, so it stops here instead of passing everything.
const kDraft = 'http://json-schema.org/draft-07/schema#';
if (schema.$schema !== kDraft) {
  console.error(`validate.js: the schema is written for ${schema.$schema}, not ${kDraft}`);
  process.exit(3);
}

// Ajv's strict mode is its own lint, stricter than JSON Schema: it refuses the published schema's
// "required" lists inside "anyOf" branches. The schema's "language" pattern holds a lone "]",
// which an ECMAScript regular expression takes as itself but one with the "u" flag (Ajv's
// default) refuses.
const ajv = new Ajv({ allErrors: true, strict: false, unicodeRegExp: false });
addFormats(ajv);
let validate;
try {
  validate = ajv.compile(schema);
} catch (e) {
  console.error(`validate.js: cannot compile the schema: ${e.message}`);
  process.exit(3);
}

let failed = 0;
for (const file of files) {
  let doc;
  try {
    doc = JSON.parse(fs.readFileSync(file, 'utf8'));
  } catch (e) {
    failed++;
    console.log(`${file}: not JSON: ${e.message}`);
    continue;
  }
  if (validate(doc)) {
    console.log(`${file}: valid`);
    continue;
  }
  failed++;
  console.log(`${file}: INVALID`);
  for (const e of validate.errors.slice(0, 20)) {
    console.log(`  ${e.instancePath || '/'} ${e.message} ${JSON.stringify(e.params)}`);
  }
}
console.log(`${files.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
