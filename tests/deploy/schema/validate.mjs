// Checks rendered Kubernetes manifests (`kubectl kustomize` output) against
// the Kubernetes API's OpenAPI schemas as kubernetes-models compiles them,
// in two ways: its JSON-schema validators (types, formats such as int32 and
// quantities, required fields) and its TypeScript declarations, type-checked
// by TypeScript with unknown fields rejected. The API server itself only
// warns about an unknown field and drops it, so a misspelt `periodSecond`
// would otherwise go live as a probe with the default period.
// kubernetes-models follows the newest API; the manifests claim to work from
// an older one on (the README's minimum), so each is also type-checked
// against kubernetes-types of exactly that version, where a field that
// came later is as unknown as a misspelt one.
//
//   node validate.mjs RENDERED.yaml              exit 0 when valid, 1 otherwise
//   node validate.mjs --self-test RENDERED.yaml  also prove that each broken
//                                                copy in the table is rejected
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import ts from "typescript";
import YAML from "yaml";

const here = path.dirname(fileURLToPath(import.meta.url));
// The oldest Kubernetes the manifests are for: the version of the
// kubernetes-types package, pinned in package.json.
const kMinimum = JSON.parse(fs.readFileSync(path.join(here, "package.json"), "utf8"))
  .devDependencies["kubernetes-types"].split(".").slice(0, 2).join(".");

// The module of kubernetes-types that declares a document's kind: the
// group's first word (core for the unnamed group) and the version.
function minimumTypePath(doc) {
  const [group, version] = doc.apiVersion.includes("/") ? doc.apiVersion.split("/") : ["core", doc.apiVersion];
  return `kubernetes-types/${group.split(".")[0]}/${version}.js`;
}

function modelPath(doc) {
  return `kubernetes-models/${doc.apiVersion}/${doc.kind}`;
}

function describe(doc) {
  return `${doc?.kind ?? "?"} ${doc?.metadata?.name ?? "?"}`;
}

// The JSON-schema validation of one document: its problems, or none.
async function schemaProblems(doc) {
  if (typeof doc?.apiVersion !== "string" || typeof doc?.kind !== "string") {
    return [`${describe(doc)}: no apiVersion or kind`];
  }
  let Model;
  try {
    Model = (await import(modelPath(doc)))[doc.kind];
  } catch {
    return [`${describe(doc)}: no schema for ${doc.apiVersion} ${doc.kind}`];
  }
  try {
    new Model(doc).validate();
    return [];
  } catch (error) {
    return error.message.split(", ").map((message) => `${describe(doc)}: ${message}`);
  }
}

// TypeScript's check of many sets of documents in one program (loading the
// declarations once): each document becomes an object literal passed to
// its model's constructor, where a field the type lacks is an error.
function typeProblems(sets) {
  const sources = new Map();
  const owners = new Map();
  sets.forEach((docs, set) => {
    docs.forEach((doc, index) => {
      if (typeof doc?.apiVersion !== "string" || typeof doc?.kind !== "string") return;
      const file = path.join(here, `__manifest_${set}_${index}.ts`);
      // The constructor sets apiVersion and kind itself: the module chosen
      // by them is their check.
      const { apiVersion, kind, ...fields } = doc;
      const text = `import { ${kind} } from "${modelPath(doc)}";\n` +
                   `new ${kind}(${JSON.stringify(fields, null, 2)});\n`;
      sources.set(file, text);
      owners.set(file, { set, doc, where: "" });
      // The whole document as a literal of the minimum version's type.
      const minimumFile = path.join(here, `__manifest_${set}_${index}_minimum.ts`);
      sources.set(minimumFile, `import type { ${kind} } from "${minimumTypePath(doc)}";\n` +
                               `export const manifest: ${kind} = ${JSON.stringify(doc, null, 2)};\n`);
      owners.set(minimumFile, { set, doc, where: ` (Kubernetes ${kMinimum})` });
    });
  });
  const options = {
    strict: true, noEmit: true, skipLibCheck: true, types: [],
    target: ts.ScriptTarget.ES2022,
    module: ts.ModuleKind.NodeNext, moduleResolution: ts.ModuleResolutionKind.NodeNext,
  };
  const host = ts.createCompilerHost(options);
  const readFile = host.readFile.bind(host);
  const getSourceFile = host.getSourceFile.bind(host);
  host.fileExists = (file) => sources.has(file) || ts.sys.fileExists(file);
  host.readFile = (file) => sources.get(file) ?? readFile(file);
  host.getSourceFile = (file, language, ...rest) =>
    sources.has(file) ? ts.createSourceFile(file, sources.get(file), language, true)
                      : getSourceFile(file, language, ...rest);
  const program = ts.createProgram([...sources.keys()], options, host);
  const found = sets.map(() => []);
  for (const diagnostic of ts.getPreEmitDiagnostics(program)) {
    const owner = diagnostic.file && owners.get(diagnostic.file.fileName);
    const message = ts.flattenDiagnosticMessageText(diagnostic.messageText, " ");
    if (!owner) {
      found.forEach((problems) => problems.push(`type check: ${message}`));
      continue;
    }
    const { line } = diagnostic.file.getLineAndCharacterOfPosition(diagnostic.start ?? 0);
    const text = diagnostic.file.text.split("\n")[line].trim();
    found[owner.set].push(`${describe(owner.doc)}${owner.where}: ${text} ${message}`);
  }
  return found;
}

async function problemsOfSets(sets) {
  const found = typeProblems(sets);
  for (const [set, docs] of sets.entries()) {
    for (const doc of docs) found[set].unshift(...(await schemaProblems(doc)));
  }
  return found;
}

// Broken copies of the shipped manifests, each as a cluster would see it,
// and a word the rejection must name.
const byKind = (kind) => (docs) => docs.find((doc) => doc.kind === kind);
const podSpec = (docs) => byKind("Deployment")(docs).spec.template.spec;
const container = (docs) => podSpec(docs).containers[0];
const kBroken = [
  ["spread skew as a word", (d) => { podSpec(d).topologySpreadConstraints[0].maxSkew = "one"; }, "maxSkew"],
  ["probe period misspelt", (d) => {
    const probe = container(d).readinessProbe;
    probe.periodSecond = probe.periodSeconds;
    delete probe.periodSeconds;
  }, "periodSecond"],
  ["container port as a string", (d) => { container(d).ports[0].containerPort = "8080"; }, "containerPort"],
  ["a label value that YAML reads as a number",
   (d) => { byKind("Deployment")(d).spec.template.metadata.labels["app.kubernetes.io/version"] = 0.1; },
   "version"],
  ["container without a name", (d) => { delete container(d).name; }, "name"],
  ["memory limit in words", (d) => { container(d).resources.limits.memory = "128 MB"; }, "memory"],
  ["pause length with a unit", (d) => { container(d).lifecycle.preStop.sleep.seconds = "5s"; }, "seconds"],
  ["Service selector misspelt", (d) => {
    const spec = byKind("Service")(d).spec;
    spec.selectors = spec.selector;
    delete spec.selector;
  }, "selectors"],
  ["utilisation as a percentage", (d) => {
    byKind("HorizontalPodAutoscaler")(d).spec.metrics[0].resource.target.averageUtilization = "70%";
  }, "averageUtilization"],
  ["eviction policy one level too deep", (d) => {
    const spec = byKind("PodDisruptionBudget")(d).spec;
    spec.selector.unhealthyPodEvictionPolicy = spec.unhealthyPodEvictionPolicy;
    delete spec.unhealthyPodEvictionPolicy;
  }, "unhealthyPodEvictionPolicy"],
  ["autoscaler of an API that does not exist",
   (d) => { byKind("HorizontalPodAutoscaler")(d).apiVersion = "autoscaling/v3"; }, "no schema"],
  // Fields the newest API has and the minimum lacks.
  ["a stop signal (Kubernetes 1.33)", (d) => { container(d).lifecycle.stopSignal = "SIGTERM"; },
   `(Kubernetes ${kMinimum}): "stopSignal"`],
  ["a host name override (Kubernetes 1.34)", (d) => { podSpec(d).hostnameOverride = "tallycard"; },
   `(Kubernetes ${kMinimum}): "hostnameOverride"`],
];

async function main(args) {
  const selfTest = args.includes("--self-test");
  const file = args.find((arg) => arg !== "--self-test");
  if (!file) {
    console.error("usage: validate.mjs [--self-test] RENDERED.yaml");
    return 2;
  }
  const docs = YAML.parseAllDocuments(fs.readFileSync(file, "utf8"))
    .map((doc) => doc.toJS()).filter((doc) => doc !== null);
  const broken = kBroken.map(([, mutate]) => {
    const copy = structuredClone(docs);
    mutate(copy);
    return copy;
  });
  const [shipped, ...rejected] = await problemsOfSets(selfTest ? [docs, ...broken] : [docs]);
  for (const problem of shipped) console.log(`FAIL: ${problem}`);
  let failed = shipped.length > 0 ? 1 : 0;
  if (!failed) console.log(`${file}: ${docs.length} documents valid, for Kubernetes ${kMinimum} and later`);
  if (selfTest) {
    kBroken.forEach(([name, , word], index) => {
      const named = rejected[index].find((problem) => problem.includes(word));
      if (named) {
        console.log(`rejected as it must be: ${name}: ${named}`);
      } else {
        failed += 1;
        console.log(`FAIL: ${name}: no problem names ${JSON.stringify(word)}; got ${JSON.stringify(rejected[index])}`);
      }
    });
    console.log(`${kBroken.length + 1 - failed} passed, ${failed} failed`);
  }
  return failed ? 1 : 0;
}

process.exitCode = await main(process.argv.slice(2));
