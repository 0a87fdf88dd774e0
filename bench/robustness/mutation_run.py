#!/usr/bin/env python3
"""Mutation run: damaged PST/OST copies and damaged copies of our own files
through marrowin-cli, counted per kind. Run by hand (not part of the suite),
niced, one command at a time:

  nice bench/robustness/mutation_run.py --build build --per-kind 60 --work /work/data/mutation

PST damage: tools' pstmutate writes --per-kind mutants per kind (flip, btree,
heap, length, truncate) of every source; each mutant goes through tree,
items, show (three items), check, index, search and convert, each with a
timeout, in a fresh cache, configuration and state directory. A mutant
counts once, by its worst command: crash (killed by a signal, or a sanitizer
report), hang (timeout), clean error (an exit status with a message), clean
success.

Own files (--own N): N bit flips and N cuts of the index cache (.pstidx),
the search index (.pstsrch), pst_session.json, the recent files list and the
bookmarks file of a small sound mailbox, each followed by a command that
reads it. Counted: crash, hang, exact (the damaged file kept and the answer
unchanged: damage to bytes the answer does not use), rejected (set aside,
rebuilt or refused: the sound answer again, an error or nothing), and
trusted wrongly (an answer that differs from the sound file's).

Prints the tables at the end and writes them to WORK/figures.txt; crashes and
wrong answers are listed with the command that shows them again.
"""

import argparse
import json
import os
import random
import shutil
import signal
import subprocess
import sys
import time
from collections import defaultdict
from pathlib import Path

KINDS = ["flip", "btree", "heap", "length", "truncate"]
SANITIZER_MARKS = ("AddressSanitizer", "UndefinedBehaviorSanitizer", "runtime error:", "LeakSanitizer",
                   "ThreadSanitizer")


def run(cmd, env, timeout, cwd=None):
    """(outcome, returncode, stdout, stderr); outcome crash, hang, error or ok."""
    try:
        p = subprocess.run(cmd, env=env, cwd=cwd, capture_output=True, timeout=timeout,
                           start_new_session=True)
    except subprocess.TimeoutExpired as e:
        return "hang", None, e.stdout or b"", e.stderr or b""
    err = p.stderr.decode("utf-8", "replace")
    if p.returncode < 0 or any(m in err for m in SANITIZER_MARKS):
        return "crash", p.returncode, p.stdout, p.stderr
    return ("ok" if p.returncode == 0 else "error"), p.returncode, p.stdout, p.stderr


def fresh_env(home):
    env = dict(os.environ)
    for d in ("config", "cache", "state", "run", "tmp"):
        (home / d).mkdir(parents=True, exist_ok=True)
    os.chmod(home / "run", 0o700)
    env.update(HOME=str(home), XDG_CONFIG_HOME=str(home / "config"), XDG_CACHE_HOME=str(home / "cache"),
               XDG_STATE_HOME=str(home / "state"), XDG_RUNTIME_DIR=str(home / "run"), TMPDIR=str(home / "tmp"),
               QT_QPA_PLATFORM="offscreen")
    return env


def leaf_folders(node, prefix=""):
    """(path, items) of every folder below the file, as 'items' takes them."""
    out = []
    for sub in node.get("subfolders", []):
        path = sub["name"] if not prefix else prefix + "/" + sub["name"]
        out.append((path, sub.get("items", 0)))
        out += leaf_folders(sub, path)
    return out


class Probe:
    """What to ask of one source, chosen on the sound file."""

    def __init__(self, cli, source, env, timeout):
        outcome, rc, out, err = run([cli, "--json", "tree", source], env, timeout)
        if outcome != "ok":
            raise SystemExit(f"the sound source {source} does not open: {err.decode()[:300]}")
        tree = json.loads(out)
        folders = sorted(leaf_folders(tree), key=lambda f: -f[1])
        self.folder = folders[0][0] if folders else ""
        outcome, rc, out, err = run([cli, "--json", "items", source, self.folder], env, timeout)
        ids = []
        try:
            items = json.loads(out)
            items = items.get("items", items) if isinstance(items, dict) else items
            ids = [str(i["id"]) for i in items if isinstance(i, dict) and "id" in i]
        except (ValueError, TypeError, KeyError):
            pass
        self.ids = (ids[:2] + ids[-1:]) if ids else ["1"]
        self.word = "the"
        self.large = os.path.getsize(source) > 4 * 1024 * 1024

    def commands(self, cli, pst, out_dir):
        convert = [cli, "convert", pst, str(out_dir)]
        if self.large:
            convert += ["--folder", self.folder]
        return ([("tree", [cli, "tree", pst]), ("items", [cli, "items", pst, self.folder])]
                + [(f"show {i}", [cli, "show", pst, i]) for i in self.ids]
                + [("check", [cli, "check", pst]), ("index", [cli, "index", pst]),
                   ("search", [cli, "search", pst, "--", self.word]), ("convert", convert)])


RANK = {"ok": 0, "error": 1, "hang": 2, "crash": 3}


def pst_round(args, cli, pstmutate, sources, work, figures, findings, deadline):
    for name, source in sources if args.per_kind > 0 else []:
        probe_home = work / "home" / f"probe-{name}"
        shutil.rmtree(probe_home, ignore_errors=True)
        probe = Probe(cli, source, fresh_env(probe_home), args.timeout)
        mutants = work / "mutants" / name
        shutil.rmtree(mutants, ignore_errors=True)
        for kind in KINDS:
            made = subprocess.run([pstmutate, "--kind", kind, "--seed", str(args.seed), "--count", str(args.per_kind),
                                   source, str(mutants)], capture_output=True, text=True)
            paths = [p for p in made.stdout.split() if p.endswith(".pst")]
            if made.returncode != 0 or not paths:
                print(f"pstmutate failed on {source}: {made.stderr[:300]}", file=sys.stderr)
                continue
            for path in paths:
                if time.time() > deadline:
                    return False
                home = work / "home" / "mutant"
                shutil.rmtree(home, ignore_errors=True)
                env = fresh_env(home)
                worst, worst_cmd = "ok", None
                for label, cmd in probe.commands(cli, path, home / "out"):
                    outcome, rc, out, err = run(cmd, env, args.timeout)
                    if RANK[outcome] > RANK[worst]:
                        worst, worst_cmd = outcome, (label, cmd, rc, err.decode("utf-8", "replace")[-600:])
                figures[(name, kind)][worst] += 1
                figures[(name, kind)]["mutants"] += 1
                if worst in ("crash", "hang"):
                    keep = work / "kept" / Path(path).name
                    keep.parent.mkdir(parents=True, exist_ok=True)
                    shutil.copy(path, keep)
                    findings.append(f"{worst}: {worst_cmd[0]} of {keep} (status {worst_cmd[2]}): "
                                    f"{' '.join(worst_cmd[1][:1] + [str(a) for a in worst_cmd[1][1:]])}\n"
                                    f"    {worst_cmd[3].strip()[-400:]}")
                os.remove(path)
    return True


def damage(data, how, rng):
    if how == "flip":
        data = bytearray(data)
        at = rng.randrange(len(data))
        data[at] ^= 1 << rng.randrange(8)
        return bytes(data)
    return data[:rng.randrange(len(data))]


def own_round(args, cli, ownfiles, demo, work, figures, findings):
    rng = random.Random(args.seed)
    home = work / "home" / "own"
    shutil.rmtree(home, ignore_errors=True)
    env = fresh_env(home)
    cache = home / "cache"
    # The sound answers, with the caches the commands leave behind.
    _, _, tree_sound, _ = run([cli, "tree", demo], env, args.timeout)
    run([cli, "index", demo], env, args.timeout)
    _, _, search_sound, _ = run([cli, "search", demo, "--", "the"], env, args.timeout)
    subprocess.run([ownfiles, "write"], env=env, check=True)
    json_sound = {k: run([ownfiles, "read", k], env, args.timeout)[2] for k in ("session", "recent", "bookmarks")}
    targets = [
        ("pstidx", next(cache.rglob("*.pstidx")), [cli, "tree", demo], tree_sound),
        ("pstsrch", next(cache.rglob("*.pstsrch")), [cli, "search", demo, "--", "the"], search_sound),
    ] + [(k, Path(run([ownfiles, "path", k], env, args.timeout)[2].decode().strip()), [ownfiles, "read", k],
          json_sound[k]) for k in ("session", "recent", "bookmarks")]
    for name, path, cmd, sound in targets:
        if sound.strip() in (b"", b"{}"):
            raise SystemExit(f"no sound answer for {name}: {' '.join(map(str, cmd))}")
        original = path.read_bytes()
        for how in ("flip", "cut"):
            for _ in range(args.own):
                # The cache directory may hold other files the command made (a rebuilt cache).
                for p in path.parent.glob(path.name + "*"):
                    p.unlink()
                damaged = damage(original, how, rng)
                path.write_bytes(damaged)
                outcome, rc, out, err = run(cmd, env, args.timeout)
                key = (name, how)
                figures[key]["copies"] += 1
                if outcome in ("crash", "hang"):
                    figures[key][outcome] += 1
                    findings.append(f"{outcome}: {name} {how}: {' '.join(map(str, cmd))}")
                elif out == sound and path.exists() and path.read_bytes() == damaged:
                    figures[key]["exact"] += 1  # the damage did not change the answer
                elif out == sound or outcome == "error" or out.strip() in (b"{}", b""):
                    figures[key]["rejected"] += 1
                else:
                    figures[key]["trusted wrongly"] += 1
                    kept = work / "kept" / f"{name}.{how}.{figures[key]['copies']}"
                    kept.parent.mkdir(parents=True, exist_ok=True)
                    kept.write_bytes(damaged)
                    kept.with_suffix(kept.suffix + ".answer").write_bytes(out + b"\n--- stderr\n" + err)
                    findings.append(f"trusted wrongly: {name} {how}, copy kept as {kept} (answer beside it)")
        for p in path.parent.glob(path.name + "*"):
            p.unlink()
        path.write_bytes(original)


def table(title, figures, columns):
    lines = [title, "  " + " ".join(f"{c:>16}" for c in ["source/file", "kind"] + columns)]
    totals = defaultdict(int)
    for (name, kind), counts in sorted(figures.items()):
        lines.append("  " + " ".join(f"{c:>16}" for c in [name, kind] + [str(counts[c]) for c in columns]))
        for c in columns:
            totals[c] += counts[c]
    by_kind = defaultdict(lambda: defaultdict(int))
    for (name, kind), counts in figures.items():
        for c in columns:
            by_kind[kind][c] += counts[c]
    for kind, counts in sorted(by_kind.items()):
        lines.append("  " + " ".join(f"{c:>16}" for c in ["all", kind] + [str(counts[c]) for c in columns]))
    lines.append("  " + " ".join(f"{c:>16}" for c in ["all", "all"] + [str(totals[c]) for c in columns]))
    return "\n".join(lines)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build", type=Path)
    ap.add_argument("--work", default=Path("/work/data/mutation"), type=Path)
    ap.add_argument("--per-kind", type=int, default=20, help="PST mutants per kind and source")
    ap.add_argument("--own", type=int, default=30, help="bit flips and cuts per own file")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--timeout", type=float, default=60, help="seconds per command")
    ap.add_argument("--minutes", type=float, default=600, help="stop starting PST mutants after this")
    ap.add_argument("--sources", nargs="*", help="NAME=PATH pairs (default: demo, fixture, enron, the two OSTs)")
    args = ap.parse_args()
    build = args.build.resolve()
    cli, pstmutate, pstgen = build / "bin/marrowin-cli", build / "bin/pstmutate", build / "bin/pstgen"
    ownfiles = build / "bench/bench_ownfiles"
    work = args.work.resolve()
    (work / "src").mkdir(parents=True, exist_ok=True)
    demo = work / "src/demo.pst"
    subprocess.run([pstgen, "--demo", demo], check=True, capture_output=True)
    fixture = work / "src/fixture.pst"
    subprocess.run([pstgen, "--out", fixture, "--mails", "120", "--folders", "4", "--attach-every", "3",
                    "--attach-size", "3000", "--contacts", "25", "--appointments", "25", "--tasks", "10",
                    "--seed", "7"], check=True, capture_output=True)
    if args.sources:
        sources = [tuple(s.split("=", 1)) for s in args.sources]
    else:
        td = build / "testdata"
        sources = [("demo", str(demo)), ("fixture", str(fixture)), ("enron", str(td / "enron.pst")),
                   ("ost1", str(td / "pstextractortest@outlook.com.ost")),
                   ("ost2", str(td / "pstextractortestpdf@outlook.com.ost"))]
    findings = []
    started = time.time()
    own = defaultdict(lambda: defaultdict(int))
    own_round(args, cli, ownfiles, str(demo), work, own, findings)
    pst = defaultdict(lambda: defaultdict(int))
    complete = pst_round(args, cli, pstmutate, sources, work, pst, findings, started + args.minutes * 60)
    report = "\n\n".join([
        f"seed {args.seed}, {args.per_kind} per kind and source, timeout {args.timeout:g} s, "
        f"{(time.time() - started) / 60:.1f} min{'' if complete else ' (stopped at the time limit)'}",
        table("PST damage (a mutant counts by its worst command)", pst,
              ["mutants", "crash", "hang", "error", "ok"]),
        table("Own files", own, ["copies", "crash", "hang", "exact", "rejected", "trusted wrongly"]),
        "Findings:\n" + ("\n".join(findings) if findings else "  none")])
    print(report)
    (work / "figures.txt").write_text(report + "\n")


if __name__ == "__main__":
    main()
