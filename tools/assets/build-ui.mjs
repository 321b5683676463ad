#!/usr/bin/env node
// Builds the web application inside the build tree and writes the embedded
// asset table:
//   1. mirrors the sources of ui/ into WORK (node_modules and dist excluded;
//      files that left the source tree are removed from the copy);
//   2. runs `npm ci --ignore-scripts` there when package-lock.json changed
//      since the last install (a stamp holds the lock file's digest);
//   3. type-checks, runs the Vite build, and embeds WORK/dist into OUT.
//
//   node build-ui.mjs --source UI_DIR --work WORK_DIR --out TABLE.cpp [--no-build]
// With --no-build only steps 1 and 2 run (used before the unit tests).
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

const SKIPPED = new Set(["node_modules", "dist", ".vite"]);

function argument(name) {
  const index = process.argv.indexOf(name);
  return index < 0 ? undefined : process.argv[index + 1];
}

function mirror(source, target) {
  mkdirSync(target, { recursive: true });
  const wanted = new Set();
  for (const entry of readdirSync(source, { withFileTypes: true })) {
    if (SKIPPED.has(entry.name)) continue;
    wanted.add(entry.name);
    const from = join(source, entry.name);
    const to = join(target, entry.name);
    if (entry.isDirectory()) {
      mirror(from, to);
    } else if (entry.isFile()) {
      const same = existsSync(to) && statSync(to).size === statSync(from).size && readFileSync(to).equals(readFileSync(from));
      if (!same) copyFileSync(from, to);
    }
  }
  for (const entry of readdirSync(target, { withFileTypes: true })) {
    if (SKIPPED.has(entry.name) || wanted.has(entry.name) || entry.name === ".npm-ci.stamp") continue;
    rmSync(join(target, entry.name), { recursive: true, force: true });
  }
}

function run(command, args, cwd) {
  execFileSync(command, args, { cwd, stdio: "inherit", env: { ...process.env, npm_config_update_notifier: "false" } });
}

const source = argument("--source");
const work = argument("--work");
const out = argument("--out");
if (!source || !work || (!out && !process.argv.includes("--no-build"))) {
  console.error("usage: build-ui.mjs --source UI_DIR --work WORK_DIR --out TABLE.cpp [--no-build]");
  process.exit(2);
}

mirror(source, work);

const lockDigest = createHash("sha256").update(readFileSync(join(work, "package-lock.json"))).digest("hex");
const stamp = join(work, ".npm-ci.stamp");
if (!existsSync(stamp) || readFileSync(stamp, "utf8") !== lockDigest || !existsSync(join(work, "node_modules"))) {
  const npm = process.platform === "win32" ? "npm.cmd" : "npm";
  // The lock file pins every package and its digest, so a package already in
  // npm's cache is taken from there without asking the registry again (npm
  // still checks it against the digest); one that is not is downloaded. In a
  // fresh build folder this took 4 s instead of 7.
  run(npm, ["ci", "--prefer-offline", "--ignore-scripts", "--no-audit", "--no-fund", "--loglevel=error"], work);
  writeFileSync(stamp, lockDigest);
}

if (!process.argv.includes("--no-build")) {
  run(process.execPath, [join(work, "node_modules/typescript/bin/tsc"), "--noEmit", "-p", "tsconfig.json"], work);
  run(process.execPath, [join(work, "node_modules/vite/bin/vite.js"), "build", "--logLevel", "warn"], work);
  const embed = join(dirname(fileURLToPath(import.meta.url)), "embed.mjs");
  run(process.execPath, [embed, "--dist", join(work, "dist"), "--out", out], work);
}
