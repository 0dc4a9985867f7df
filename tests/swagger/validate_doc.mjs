// Validates an API description file against the Swagger 2.0 schema and checks
// that every $ref resolves. Usage: node validate_doc.mjs doc.json
import { readFile } from "node:fs/promises";
import SwaggerParser from "@apidevtools/swagger-parser";

const file = process.argv[2];
if (!file) {
  console.error("usage: node validate_doc.mjs <doc.json>");
  process.exit(2);
}
const doc = JSON.parse(await readFile(file, "utf8"));
try {
  const api = await SwaggerParser.validate(doc);
  console.log(`valid: Swagger ${api.swagger}, ${Object.keys(api.paths).length} paths, ${Object.keys(api.definitions ?? {}).length} definitions`);
} catch (err) {
  console.error(`invalid: ${err.message}`);
  process.exit(1);
}
