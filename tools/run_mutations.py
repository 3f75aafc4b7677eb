#!/usr/bin/env python3
"""Single-rule mutation run: do the tests notice when one rule of the code is broken?

Copies the tree (without build folders and .git) to a scratch folder, builds the test program once
unchanged, then for every mutation of a list: applies that one change to the copy, rebuilds, runs the
tests and restores the file. A mutation the tests do not notice "survives": the rule it breaks is
not pinned by any test.

    python3 tools/run_mutations.py                        # every mutation of the default list
    python3 tools/run_mutations.py --only p3- --only lu-  # those whose name starts so
    python3 tools/run_mutations.py --list other.txt --scratch /tmp/mut --target algo_tests
    python3 tools/run_mutations.py --filter 'ExtractionFine.*'   # what these tests alone notice
    python3 tools/run_mutations.py --filter=-ExtractionChain.*   # all but these ('=' before a '-')

It builds without sanitizers (Release) and takes a few seconds per mutation. The scratch folder
(default build/mutations) is kept between runs so later runs rebuild only what changed. Exit status:
0 when every mutation was killed; 1 when one survived, does not build, or its text was not found (a
stale entry after the code changed: update the list); 2 when the unchanged copy fails to build or pass.

List format (tools/mutations.txt): blocks separated by "== name" lines, each with
    file:  path from the top of the tree
    old:   text that must occur exactly once in the file (\\n and \\t are newline and tab)
    new:   its replacement
    tests: optional gtest filter for this mutation (default: all tests of the target)
Lines starting with '#' are comments. Keep each mutation to one rule, so a survivor names that rule.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def parse_list(path):
    muts, cur = [], None
    with open(path, encoding="utf-8") as f:
        for n, raw in enumerate(f, 1):
            line = raw.rstrip("\n")
            if not line.strip() or line.lstrip().startswith("#"):
                continue
            if line.startswith("== "):
                cur = {"name": line[3:].strip(), "tests": "*", "line": n}
                muts.append(cur)
                continue
            key, sep, val = line.partition(":")
            if cur is None or not sep or key.strip() not in ("file", "old", "new", "tests"):
                sys.exit(f"{path}:{n}: cannot read: {line}")
            val = val[1:] if val.startswith(" ") else val
            if key.strip() in ("old", "new"):
                val = val.replace("\\n", "\n").replace("\\t", "\t")
            cur[key.strip()] = val
    for m in muts:
        for k in ("file", "old", "new"):
            if k not in m:
                sys.exit(f"{path}:{m['line']}: mutation {m['name']} has no '{k}:'")
    return muts


def copy_tree(src, dst):
    ignore = shutil.ignore_patterns(".git", "build", "build-*")
    for entry in os.listdir(src):
        if entry == ".git" or entry == "build" or entry.startswith("build-"):
            continue
        s, d = os.path.join(src, entry), os.path.join(dst, entry)
        if os.path.isdir(s):
            shutil.copytree(s, d, ignore=ignore, dirs_exist_ok=True, copy_function=copy_if_changed)
        else:
            copy_if_changed(s, d)


def drop_removed(src, dst):
    # Files deleted from the tree must leave the copy too (the build globs its sources).
    for dirpath, dirnames, filenames in os.walk(dst, topdown=True):
        rel = os.path.relpath(dirpath, dst)
        for name in list(dirnames):
            if not os.path.exists(os.path.join(src, rel, name)):
                shutil.rmtree(os.path.join(dirpath, name))
                dirnames.remove(name)
        for name in filenames:
            if not os.path.exists(os.path.join(src, rel, name)):
                os.remove(os.path.join(dirpath, name))


def copy_if_changed(s, d):
    # Unchanged files keep their time stamps, so the next build recompiles only what differs.
    if os.path.exists(d):
        with open(s, "rb") as a, open(d, "rb") as b:
            if a.read() == b.read():
                return d
    return shutil.copy2(s, d)


def run(cmd, timeout, env=None, cwd=None):
    try:
        p = subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=timeout, env=env,
                           cwd=cwd, text=True)
        return p.returncode, p.stdout
    except subprocess.TimeoutExpired as e:
        out = e.stdout.decode(errors="replace") if isinstance(e.stdout, bytes) else (e.stdout or "")
        return None, out


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--list", default=os.path.join(ROOT, "tools", "mutations.txt"))
    ap.add_argument("--scratch", default=os.path.join(ROOT, "build", "mutations"))
    ap.add_argument("--target", default="algo_tests", help="test program to build and run")
    ap.add_argument("--only", action="append", default=[], help="name prefix; may repeat")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=int, default=300, help="seconds per test run")
    ap.add_argument("--filter", help="gtest filter for every mutation, instead of each one's own")
    args = ap.parse_args()

    muts = parse_list(args.list)
    if args.only:
        muts = [m for m in muts if any(m["name"].startswith(p) for p in args.only)]
    src = os.path.join(args.scratch, "src")
    bld = os.path.join(args.scratch, "build")
    os.makedirs(src, exist_ok=True)
    copy_tree(ROOT, src)
    drop_removed(ROOT, src)

    if not os.path.exists(os.path.join(bld, "build.ninja")):
        rc, out = run(["cmake", "-S", src, "-B", bld, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DQL_SANITIZE=",
                       "-DQL_BUILD_BENCH=OFF"], 600)
        if rc != 0:
            print(out)
            sys.exit(2)
    build = ["cmake", "--build", bld, "-j", str(args.jobs), "--target", args.target]
    exe = os.path.join(bld, "bin", args.target)
    env = dict(os.environ)
    env.pop("QL_EXHAUSTIVE", None)
    env["QUARRIN_CAMERA_STATE_DIR"] = tempfile.mkdtemp(prefix="ql-mut-state-")

    def test(filt):
        return run([exe, "--gtest_brief=1", f"--gtest_filter={filt}"], args.timeout, env=env)

    rc, out = run(build, 1800)
    if rc != 0:
        print(out[-4000:])
        print("the unchanged copy does not build")
        sys.exit(2)
    rc, out = test("*")
    if rc != 0:
        print(out[-4000:])
        print("the unchanged copy fails its tests")
        sys.exit(2)

    results = []
    for m in muts:
        path = os.path.join(src, m["file"])
        with open(path, encoding="utf-8") as f:
            text = f.read()
        count = text.count(m["old"])
        if count != 1:
            results.append((m["name"], f"STALE ({count} matches)"))
            print(f"{m['name']:<40} STALE: the old text occurs {count} times", flush=True)
            continue
        t0 = time.time()
        try:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text.replace(m["old"], m["new"]))
            rc, out = run(build, 1800)
            if rc != 0:
                verdict = "INVALID (does not build)"
            else:
                rc, out = test(args.filter or m["tests"])
                verdict = "killed" if rc != 0 else "SURVIVED"
                if rc is None:
                    verdict = "killed (time-out)"
        finally:
            with open(path, "w", encoding="utf-8") as f:
                f.write(text)
        results.append((m["name"], verdict))
        print(f"{m['name']:<40} {verdict}  ({time.time() - t0:.0f} s)", flush=True)

    # Leave the copy built as it is, so the next run starts from a clean state.
    run(build, 1800)
    bad = [r for r in results if r[1] in ("SURVIVED",) or r[1].startswith("STALE") or r[1].startswith("INVALID")]
    killed = sum(1 for r in results if r[1].startswith("killed"))
    print(f"\n{killed} of {len(results)} mutations killed")
    for name, verdict in bad:
        print(f"  {verdict:<26} {name}")
    sys.exit(1 if bad else 0)


if __name__ == "__main__":
    main()
