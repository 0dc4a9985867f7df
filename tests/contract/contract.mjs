// The served API description is the contract: a generic Swagger client loads
// /swagger/doc.json from the running service and calls every operation, with
// valid bodies and with ordinary mistakes. Every answer's status must be one
// the operation declares, and its body must validate against the declared
// schema (JSON Schema draft-04, as Swagger 2.0 uses it; x-nullable honoured;
// each line of an NDJSON stream on its own). Records are taken as written
// whole: every declared member present unless the schema lists `required`,
// no member that is not declared.
//
// usage: node contract.mjs <base URL>   (DBPG_TEST_PG_* name the database;
// DBPG_CONTRACT_DOC=<file> holds the answers to that description instead of
// the served one, to try an older or an edited document)
import { readFile } from "node:fs/promises";
import SwaggerClient from "swagger-client";
import Ajv from "ajv-draft-04";

const base = process.argv[2];
if (!base) {
  console.error("usage: node contract.mjs <base URL>");
  process.exit(2);
}
const env = (name) => process.env[name] ?? "";
const fields = (over = {}) =>
  Object.entries({
    host: env("DBPG_TEST_PG_HOST"),
    port: env("DBPG_TEST_PG_PORT"),
    database: env("DBPG_TEST_PG_DB"),
    login: env("DBPG_TEST_PG_USER"),
    password: env("DBPG_TEST_PG_PASSWORD"),
    ...over,
  }).map(([name, value]) => ({ name, value }));
const sql = (text) => [{ name: "sql", value: text }];
// Printed text never shows the test password (get-dsn answers with it).
const secret = env("DBPG_TEST_PG_PASSWORD");
const show = (text, n = 300) => (secret ? String(text).split(secret).join("***") : String(text)).slice(0, n);
const namespaces = {
  table_name: ["pg_catalog", "pg_namespace"],
  group: ["nspname"],
  column: [{ name: "nspname" }, { name: "oid", fun: "COUNT", as: "n" }],
  sort: [{ name: "nspname", direction: 1 }],
};
const missingTable = { table_name: ["public", "no_such_table"], column: [{ name: "a" }] };
const typed = "select 1::int8 as i, 9007199254740993::numeric as n, '12.50'::money as m, 'x'::text as t, " +
  "now() as ts, true as b, null::int as z, '{\"a\":1}'::json as j, '\\x01'::bytea as by from generate_series(1, 3)";

// What each answer must be beyond the contract: "ok" (200, a stream that
// completes), "error" (a failure the caller can see: a 4xx/5xx, or a stream
// whose last line carries the error), or one status.
const cases = [
  ["get", "/api/health-check", "ok", "plain call"],
  ["get", "/api/v1/metrics", "ok", "plain call"],
  ["get", "/api/v1/info", "ok", "plain call"],
  ["get", "/api/v1/aggregate-func-implemented", "ok", "plain call", { is_local: true }],
  ["post", "/api/module/v1/check-connection", "ok", "valid fields", { connect_fields: fields() }],
  ["post", "/api/module/v1/check-connection", "error", "wrong password", { connect_fields: fields({ password: "wrong-password" }) }],
  ["post", "/api/module/v1/check-connection", "error", "body that is not JSON", "{not json"],
  ["post", "/api/module/v1/check-connection", "error", "wrong kind: connect_fields an object", { connect_fields: {} }],
  ["post", "/api/v1/get-columns", "ok", "valid query", { connect_fields: fields(), query_fields: sql(typed) }],
  ["post", "/api/v1/get-columns", "error", "missing table", { connect_fields: fields(), query_fields: sql("select * from no_such_table") }],
  ["post", "/api/v1/get-columns", "error", "syntax error", { connect_fields: fields(), query_fields: sql("selec 1") }],
  ["post", "/api/v1/get-columns", "error", "missing fields", { query_fields: sql("select 1") }],
  ["post", "/api/v1/get-columns", "error", "wrong kind: query_fields text", { connect_fields: fields(), query_fields: "select 1" }],
  ["post", "/api/v1/load-data", "ok", "valid query in chunks", { connect_fields: fields(), query_fields: sql(typed), limit: 2 }],
  ["post", "/api/v1/load-data", "ok", "no rows", { connect_fields: fields(), query_fields: sql("select 1 as a where false"), limit: 0 }],
  ["post", "/api/v1/load-data", "error", "missing table (before the first row)", { connect_fields: fields(), query_fields: sql("select * from no_such_table"), limit: 10 }],
  ["post", "/api/v1/load-data", "error", "wrong password", { connect_fields: fields({ password: "wrong-password" }), query_fields: sql("select 1"), limit: 10 }],
  ["post", "/api/v1/load-data", "error", "division by zero after two rows", { connect_fields: fields(), query_fields: sql("select 1 / (3 - g) as v from generate_series(1, 5) g"), limit: 1 }],
  ["post", "/api/v1/load-data", "error", "wrong kind: limit text", { connect_fields: fields(), query_fields: sql("select 1"), limit: "10" }],
  ["post", "/api/v1/load-data", "error", "limit out of range", { connect_fields: fields(), query_fields: sql("select 1"), limit: -1 }],
  ["post", "/api/v1/load-data", "error", "body that is not JSON", "[1,"],
  ["post", "/api/v1/get-rows", "ok", "valid page", { connect_fields: fields(), query_fields: sql(typed), limit: 2, offset: 1, order_by: "i", sort_order: 2 }],
  ["post", "/api/v1/get-rows", "ok", "empty page", { connect_fields: fields(), query_fields: sql("select 1 as a where false"), limit: 10 }],
  ["post", "/api/v1/get-rows", "error", "unknown order_by", { connect_fields: fields(), query_fields: sql("select 1 as a"), limit: 10, order_by: "nope" }],
  ["post", "/api/v1/get-rows", "error", "division by zero", { connect_fields: fields(), query_fields: sql("select 1/0 as a"), limit: 10 }],
  ["post", "/api/v1/get-rows", "error", "wrong kind: limit text", { connect_fields: fields(), query_fields: sql("select 1 as a"), limit: "10" }],
  ["post", "/api/v1/get-rows", "error", "wrong password", { connect_fields: fields({ password: "wrong-password" }), query_fields: sql("select 1 as a"), limit: 10 }],
  ["post", "/api/v1/get-dsn", "ok", "valid fields", { connect_fields: fields() }],
  ["post", "/api/v1/get-dsn", "ok", "no fields", {}],
  ["post", "/api/v1/get-dsn", "error", "wrong kind: value a number", { connect_fields: [{ name: "port", value: 5432 }] }],
  ["post", "/api/v1/aggregate", "ok", "valid rules", { connect_fields: fields(), rule_group: [namespaces] }],
  ["post", "/api/v1/aggregate", "error", "missing table", { connect_fields: fields(), rule_group: [missingTable] }],
  ["post", "/api/v1/aggregate", "error", "empty rule group", { connect_fields: fields(), rule_group: [] }],
  ["post", "/api/v1/aggregate", "error", "wrong kind: rule_group an object", { connect_fields: fields(), rule_group: {} }],
  ["post", "/api/v1/count-aggregate", "ok", "valid rules", { connect_fields: fields(), rule_group: [namespaces] }],
  ["post", "/api/v1/count-aggregate", "error", "missing table", { connect_fields: fields(), rule_group: [missingTable] }],
  ["post", "/api/v1/table-list", "ok", "valid page", { connect_fields: fields(), offset: 0, limit: 5 }],
  ["post", "/api/v1/table-list", "error", "wrong password", { connect_fields: fields({ password: "wrong-password" }), limit: 5 }],
  ["post", "/api/v1/table-list", "error", "wrong kind: offset text", { connect_fields: fields(), offset: "x" }],
  ["post", "/api/v1/dataset-list", 501, "not offered", { connectFields: fields() }],
  ["post", "/api/v1/dataset-table", 501, "not offered", { connect_fields: fields() }],
  ["post", "/api/v1/export", 501, "not offered", [{ name: "a", column_type: "string" }]],
  ["post", "/api/v1/archive", 501, "not offered"],
  ["post", "/api/v1/archive/{id}/{page_name}/export", 501, "not offered", [], { id: "1", page_name: "p" }],
  ["post", "/api/v1/archive/{id}/download", 501, "not offered", undefined, { id: "1" }],
];

// Swagger 2.0 schema -> draft-04 schema of what the service writes.
function contract(schema) {
  if (Array.isArray(schema)) return schema.map(contract);
  if (schema === null || typeof schema !== "object") return schema;
  const out = {};
  for (const [key, value] of Object.entries(schema)) {
    if (key.startsWith("x-") || key === "example") continue;
    out[key] = key === "properties" || key === "definitions"
      ? Object.fromEntries(Object.entries(value).map(([k, v]) => [k, contract(v)]))
      : contract(value);
  }
  if (out.type === "object" && out.properties && out.additionalProperties === undefined) {
    out.additionalProperties = false;
    out.required ??= Object.keys(out.properties);
  }
  if (schema["x-nullable"] === true) {
    // A reference is made nullable beside an allOf that holds it (a sibling
    // of $ref itself is ignored).
    if (out.$ref || out.allOf) return { anyOf: [out, { type: "null" }] };
    if (out.type) out.type = [].concat(out.type, "null");
    if (out.enum) out.enum = [...out.enum, null];
  }
  return out;
}

const client = await SwaggerClient({ url: `${base}/swagger/doc.json` });
const doc = process.env.DBPG_CONTRACT_DOC
  ? JSON.parse(await readFile(process.env.DBPG_CONTRACT_DOC, "utf8"))
  : await (await fetch(`${base}/swagger/doc.json`)).json();
const ajv = new Ajv({ strict: false, allErrors: true, validateFormats: false });
const definitions = contract(doc.definitions ?? {});
const validators = new Map();
function validator(schema) {
  const key = JSON.stringify(schema);
  if (!validators.has(key)) validators.set(key, ajv.compile({ ...contract(schema), definitions }));
  return validators.get(key);
}

// Problems with one answer; empty when it keeps the contract.
function check(op, expect, status, contentType, text) {
  const problems = [];
  const declared = op.responses?.[String(status)] ?? op.responses?.default;
  if (!declared) return [`status ${status} is not declared (declared: ${Object.keys(op.responses ?? {}).join(", ")})`];
  const stream = status === 200 && (op.produces ?? []).includes("application/x-ndjson");
  let bodies = [];
  if (!declared.schema) {
    if (text !== "") problems.push(`body ${show(JSON.stringify(text), 200)} where none is declared`);
  } else if (declared.schema.type !== "file") {
    if (stream ? !/^application\/x-ndjson/.test(contentType) : !/^application\/json/.test(contentType))
      problems.push(`content type "${contentType}"`);
    try {
      bodies = stream ? text.split("\n").filter((l, i, all) => l !== "" || i < all.length - 1).map((l) => JSON.parse(l))
                      : [JSON.parse(text)];
    } catch (err) {
      return [...problems, `not JSON: ${err.message}: ${show(text, 200)}`];
    }
    const validate = validator(declared.schema);
    bodies.forEach((body, i) => {
      if (!validate(body)) {
        const where = stream ? `line ${i + 1}: ` : "";
        problems.push(where + ajv.errorsText(validate.errors, { separator: "; " }) + ` in ${show(JSON.stringify(body))}`);
      }
    });
  }
  const last = bodies.at(-1);
  if (expect === "ok" && (status !== 200 || (stream && last?.complete !== true)))
    problems.push(`expected success, got ${status} ${show(text)}`);
  if (expect === "error" && status < 400 && !(stream && last?.error && last.data === null && !last.complete))
    problems.push(`expected a failure, got ${status} ${show(text)}`);
  if (typeof expect === "number" && status !== expect) problems.push(`expected ${expect}, got ${status}`);
  return problems;
}

let failed = 0;
const covered = new Set();
for (const [method, pathName, expect, what, body, params = {}] of cases) {
  const op = doc.paths?.[pathName]?.[method];
  const label = `${method.toUpperCase()} ${pathName}: ${what}`;
  if (!op) {
    console.log(`FAIL ${label}: no such operation in the document`);
    failed++;
    continue;
  }
  covered.add(`${method} ${pathName}`);
  const parameters = { ...params };
  if (body !== undefined) parameters.query = typeof body === "string" ? body : JSON.stringify(body);
  let res;
  try {
    res = await client.execute({ pathName, method, parameters });
  } catch (err) {
    res = err.response;
    if (!res) {
      console.log(`FAIL ${label}: ${show(err.message)}`);
      failed++;
      continue;
    }
  }
  // Bodies without a JSON or text content type come back as bytes.
  let text = res.text;
  if (typeof text !== "string") text = res.data instanceof Blob ? await res.data.text() : "";
  const problems = check(op, expect, res.status, res.headers["content-type"] ?? "", text);
  console.log(`${problems.length ? "FAIL" : "ok  "} ${label} -> ${res.status}`);
  for (const p of problems) console.log(`       ${p}`);
  if (problems.length) failed++;
}
for (const [pathName, item] of Object.entries(doc.paths ?? {})) {
  for (const method of Object.keys(item)) {
    if (!covered.has(`${method} ${pathName}`)) {
      console.log(`FAIL ${method.toUpperCase()} ${pathName}: no case calls this operation`);
      failed++;
    }
  }
}
console.log(failed ? `${failed} of ${cases.length} cases break the contract` : `all ${cases.length} answers keep the contract`);
process.exit(failed ? 1 : 0);
