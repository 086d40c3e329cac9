#!/usr/bin/env python3
"""Times tovik's local generation and transcription against llama.cpp's and whisper.cpp's own tools.

Each case runs tovik and its peer alternately (tovik first in even rounds, the peer first in odd
ones), so that both sides meet the same machine; the summary gives the medians and tovik / peer.
Both sides must do the same work, in tokens as each side reports them, and a run that did other
work stops the benchmark:
  - tovik's --debug-model trace gives the prompt tokens of each generation but not the tokens it
    generated. Before its timed runs, each case runs tovik once under gdb, which counts the
    llama.cpp decode calls of each generation (one for the prompt, one per generated token); every
    timed run must then give that run's trace and output exactly (greedy decoding of the same
    prompt on the same processors makes the same tokens).
  - llama-bench reports its prompt and generated tokens, llama-simple its prompt and decoded tokens.
  - both transcribers must give the same transcript.
The thread count reaches tovik as its processor affinity (tovik asks for as many threads as it may
use), and the peer as the same affinity and its thread option.

Before each case the load averages and the busy share of each processor the case uses are printed
(bench/machine_state.py); a case is quiet only when each of them was below 10 % busy before and
after it, and its row says quiet or busy. The cases under spinners load every processor on purpose.

Wall time and peak memory come from wait4, the figures that /usr/bin/time -v prints. A run that
passes the time limit is killed and counts as the limit, and its median is shown as a lower bound.

usage: compare.py --tovik PATH --peers FOLDER --fixtures FOLDER [--runs N] [--timeout S] [--only WORD]
"""

import argparse
import json
import os
import re
import shlex
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass
from functools import cache, partial

sys.dont_write_bytecode = True  # no __pycache__ left in the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import machine_state  # noqa: E402  (bench/machine_state.py)

ALL = len(os.sched_getaffinity(0))  # the processors tovik counts as available
TEXT = "Please review my coaching offer"


@dataclass
class Run:
    seconds: float
    peak_kib: int
    timed_out: bool
    stdout: str
    stderr: str


def pinning(cpus):
    """What a child runs before its program to stay on the processors `cpus`; nothing for None (unpinned)."""
    return None if cpus is None else (lambda: os.sched_setaffinity(0, cpus))


def measure(command, cpus, timeout, env=None):
    """Runs `command` pinned to the processors `cpus` (None: unpinned) and reaps it with wait4."""
    pin = pinning(cpus)
    with tempfile.TemporaryFile("w+", errors="replace") as out, tempfile.TemporaryFile("w+", errors="replace") as err:
        start = time.perf_counter()
        child = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=out, stderr=err, env=env, preexec_fn=pin)
        reaped = threading.Event()
        killer = threading.Timer(timeout, lambda: reaped.is_set() or os.kill(child.pid, signal.SIGKILL))
        killer.start()
        try:
            _, status, usage = os.wait4(child.pid, 0)
            reaped.set()
        except BaseException:  # interrupted: leave no program running behind
            child.kill()
            raise
        finally:
            killer.cancel()
        seconds = time.perf_counter() - start
        child.returncode = os.waitstatus_to_exitcode(status)  # already reaped: keep Popen from waiting
        timed_out = seconds >= timeout
        out.seek(0)
        err.seek(0)
        result = Run(min(seconds, timeout), usage.ru_maxrss, timed_out, out.read(), err.read())
    if not timed_out and child.returncode != 0:
        sys.exit(f"compare: {' '.join(command)} failed with status {child.returncode}:\n{result.stderr[-2000:]}")
    return result


def cpus_for(threads):
    """The first `threads` processors of this process's own set; all of them: unpinned."""
    mine = sorted(os.sched_getaffinity(0))
    return None if threads >= len(mine) else set(mine[:threads])


# --- tovik's side -----------------------------------------------------------------------------

TRYING = re.compile(r"tovik local model: trying backend=\S+ model=.* context=(\d+) prompt_tokens=(\d+) "
                    r"max_output_tokens=(\d+)")
TRACE_LINE = re.compile(r"^tovik local model: .*$", re.MULTILINE)

# Run by gdb: counts llama_decode calls between the creations of llama.cpp contexts (one context
# per generation), without stopping the program, and prints them after it ends.
COUNT_DECODES = """
import gdb
decodes = []
class Counter(gdb.Breakpoint):
    def __init__(self, function, starts_generation):
        super().__init__(function, internal=True)
        self.starts_generation = starts_generation
    def stop(self):
        if self.starts_generation:
            decodes.append(0)
        elif decodes:
            decodes[-1] += 1
        return False
Counter("llama_init_from_model", True)
Counter("llama_decode", False)
gdb.execute(RUN)
print("decodes per generation:", *decodes)
"""


@dataclass
class CountedRun:
    generations: list  # (prompt tokens, generated tokens) of each generation
    trace: list  # tovik's --debug-model lines
    stdout: str


def counted_run(command, cpus, env):
    """One untimed run of tovik under gdb, on the processors of the timed runs."""
    with tempfile.TemporaryDirectory() as folder:
        out, err, script = (os.path.join(folder, name) for name in ("out", "err", "count.py"))
        run = f"run {' '.join(shlex.quote(word) for word in command[1:])} <{os.devnull} >{out} 2>{err}"
        with open(script, "w") as f:
            f.write(f"RUN = {run!r}\n{COUNT_DECODES}")
        pin = pinning(cpus)
        done = subprocess.run(["gdb", "-nx", "-batch", "-x", script, command[0]], capture_output=True, text=True,
                              errors="replace", env=env, preexec_fn=pin)
        found = re.search(r"^decodes per generation:(.*)$", done.stdout, re.MULTILINE)
        stderr = open(err, errors="replace").read() if os.path.exists(err) else ""
        if not found or "exited normally" not in done.stdout:
            sys.exit(f"compare: cannot count tovik's decode calls under gdb:\n{done.stdout[-2000:]}"
                     f"{done.stderr[-2000:]}{stderr[-2000:]}")
        stdout = open(out, errors="replace").read()
    decodes = [int(n) for n in found.group(1).split()]
    prompts = [int(m.group(2)) for m in TRYING.finditer(stderr)]
    if len(decodes) != len(prompts) or 0 in decodes:
        sys.exit(f"compare: {len(prompts)} generations in tovik's trace, decode calls {decodes}")
    # The first decode call reads the prompt; each further one decodes a generated token.
    return CountedRun([(p, d - 1) for p, d in zip(prompts, decodes)], TRACE_LINE.findall(stderr), stdout)


def same_as_counted(counted):
    """A check of a timed tovik run: the trace and output of the counted run, so the same tokens."""
    def check(result):
        if TRACE_LINE.findall(result.stderr) != counted.trace or result.stdout != counted.stdout:
            return f"tovik's trace or output differs from its counted run:\n{result.stderr[-2000:]}"
        return None
    return check


def tovik_run_text(tovik, model, routing_context=None, default_context=None):
    command = [tovik, "run-text", "--model-kind", "local", "--model-id", "bench", "--model-path", model,
               "--debug-model", "--text", TEXT]
    if routing_context is not None:
        command += ["--routing-context-tokens", str(routing_context)]
    if default_context is not None:
        command += ["--default-context-tokens", str(default_context)]
    return command


@cache
def prompt_tokens(tovik, model, routing_context=1):
    """The prompt tokens of tovik's first generation that gets a one-token context, from its refusal:
    the routing one by default, the direct answer's when the routing context lets that one pass."""
    # On one processor: the few tokens it decodes are quickest without sharing threads.
    done = subprocess.run(tovik_run_text(tovik, model, routing_context, 1), capture_output=True, text=True,
                          errors="replace", preexec_fn=pinning(cpus_for(1)))
    found = re.search(r"prompt tokens exceed context window: prompt=(\d+) context=1", done.stderr)
    if not found:
        sys.exit(f"compare: cannot learn tovik's prompt size:\n{done.stderr[-2000:]}")
    return int(found.group(1))


# --- the cases --------------------------------------------------------------------------------

@dataclass
class Case:
    name: str
    tovik: list
    peer: list
    cpus: object
    check_tovik: object  # Run -> error text or None
    check_peer: object
    env: dict = None
    memory: bool = False
    spinners: bool = False


def generation_name(label, threads, spinners):
    return f"generate {label}, {threads} thr{', spinners' if spinners else ''}"


def generation_case(args, label, model, threads, generated, spinners):
    """tovik's run-text makes two generations (routing, then direct answer); llama-bench makes the same two."""
    p_routing = prompt_tokens(args.tovik, model)
    p_default = prompt_tokens(args.tovik, model, p_routing + 1)
    work = [(p_routing, generated), (p_default, generated)]
    tovik = tovik_run_text(args.tovik, model, p_routing + generated, p_default + generated)
    counted = counted_run(tovik, cpus_for(threads), None)
    if counted.generations != work:
        sys.exit(f"compare: tovik did {counted.generations} (prompt, generated tokens), not {work}")

    def check_peer(result):
        done = [(t["n_prompt"], t["n_gen"]) for t in json.loads(result.stdout)]
        return None if done == work else f"llama-bench did {done}, not {work}"

    peer = [f"{args.peers}/bin/llama-bench", "-m", model, "-t", str(threads), "-p", "0", "-n", "0",
            "-pg", f"{p_routing},{generated}", "-pg", f"{p_default},{generated}", "-r", "1", "--no-warmup",
            "-o", "json"]
    return Case(generation_name(label, threads, spinners), tovik, peer, cpus_for(threads),
                same_as_counted(counted), check_peer, spinners=spinners)


def transcription_name(label, threads):
    return f"transcribe 60 s, {label}, {threads} thr"


def transcription_case(args, label, model, threads):
    recording = f"{args.fixtures}/speech-60s.wav"
    env = dict(os.environ, SPEECH_WHISPER_MODEL=model)
    tovik = [args.tovik, "transcribe-audio", recording, "--language", "en"]
    # whisper-cli as tovik's bridge calls whisper.cpp: greedy, no timestamps, no flash attention, CPU.
    peer = [f"{args.peers}/bin/whisper-cli", "-m", model, "-f", recording, "-t", str(threads), "-l", "en",
            "-bs", "1", "-nt", "-nfa", "-ng", "-np"]

    # Both sides must hear the same words: the first transcript is the one every run must give.
    heard = []

    def same_text(result):
        words = " ".join(result.stdout.split())
        heard.append(heard[0] if heard else words)
        return None if words and words == heard[0] else f"transcript {words!r}, expected {heard[0]!r}"

    # tovik transcribes with as many threads as it may use, at most 4.
    return Case(transcription_name(label, threads), tovik, peer, cpus_for(threads), same_text, same_text,
                env=env)


MEMORY_NAME = "peak memory, 32k-context model, short prompt"


def memory_case(args, model):
    """The 32k-context model ends every generation at once, so the figures are the allocations."""
    threads = min(4, ALL)
    p_routing = prompt_tokens(args.tovik, model)
    p_default = prompt_tokens(args.tovik, model, p_routing + 1)
    # llama-simple sizes its context for its prompt and -n: one run per request of tovik's, with the
    # same prompt size and output limit; the larger peak of the two counts. The model's byte-level
    # vocabulary reads "x" * k as the begin token, the word boundary and k byte tokens.
    limits = (128, 1024)  # tovik's output limits of a routing request and of a direct answer
    simple = f"{args.peers}/bin/llama-simple"
    peers = [[simple, "-m", model, "-n", str(limit), "x" * (prompt - 2)]
             for prompt, limit in zip((p_routing, p_default), limits)]

    tovik = tovik_run_text(args.tovik, model)
    counted = counted_run(tovik, cpus_for(threads), None)
    if counted.generations != [(p_routing, 0), (p_default, 0)]:
        sys.exit(f"compare: tovik did {counted.generations} (prompt, generated tokens), not none generated")
    counted_limits = [(int(m.group(2)), int(m.group(3))) for m in TRYING.finditer("\n".join(counted.trace))]
    if counted_limits != list(zip((p_routing, p_default), limits)):
        sys.exit(f"compare: tovik's (prompt tokens, output limit) were {counted_limits}")

    def check_peer(result):
        counts = [int(n) for n in re.findall(r"prompt eval time = .*/\s*(\d+) tokens", result.stderr)]
        decoded = [int(n) for n in re.findall(r"decoded (\d+) tokens", result.stderr)]
        if counts != [p_routing, p_default] or decoded != [0, 0]:
            return f"llama-simple read {counts} prompt tokens and decoded {decoded}"
        return None

    return Case(MEMORY_NAME, tovik, peers, cpus_for(threads), same_as_counted(counted), check_peer, memory=True)


# --- running ----------------------------------------------------------------------------------

class BusyMachine:
    """One spinning process per processor, for the cases of a busy machine."""

    def __enter__(self):
        self.spinners = [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(ALL)]
        return self

    def __exit__(self, *_):
        for spinner in self.spinners:
            spinner.kill()
            spinner.wait()


def run_side(case, command, timeout):
    """One run of one side; the memory case's peer is two processes, of which the larger counts."""
    commands = command if isinstance(command[0], list) else [command]
    results = [measure(c, case.cpus, timeout, case.env) for c in commands]
    return Run(sum(r.seconds for r in results), max(r.peak_kib for r in results), any(r.timed_out for r in results),
               "".join(r.stdout for r in results), "".join(r.stderr for r in results))


def run_case(case, runs, timeout):
    mine, theirs = [], []
    for round_ in range(runs):
        order = [("tovik", case.tovik, mine), ("peer", case.peer, theirs)]
        for side, command, results in order if round_ % 2 == 0 else reversed(order):
            result = run_side(case, command, timeout)
            check = case.check_tovik if side == "tovik" else case.check_peer
            problem = None if result.timed_out else check(result)
            if problem:
                sys.exit(f"compare: {case.name}: {problem}")
            results.append(result)
        print(f"  {case.name}: round {round_ + 1}/{runs}", file=sys.stderr, flush=True)
    return mine, theirs


def median_text(results, memory):
    if memory:
        return f"{statistics.median(r.peak_kib for r in results) / 1024:.0f} MiB"
    bound = ">" if any(r.timed_out for r in results) else ""
    return f"{bound}{statistics.median(r.seconds for r in results):.3f} s"


def ratio_text(mine, theirs, memory):
    pick = (lambda r: r.peak_kib) if memory else (lambda r: r.seconds)
    ratio = statistics.median(map(pick, mine)) / statistics.median(map(pick, theirs))
    bound = ">" if any(r.timed_out for r in mine) else "<" if any(r.timed_out for r in theirs) else ""
    return f"{bound}{ratio:.2f}"


def main():
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("compare: stopped"))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tovik", required=True)
    parser.add_argument("--peers", required=True, help="folder whose bin/ holds llama-bench, llama-simple, whisper-cli")
    parser.add_argument("--fixtures", required=True, help="folder of the models and the recording")
    parser.add_argument("--runs", type=int, default=5, help="runs of each side per case (default 5)")
    parser.add_argument("--timeout", type=float, default=120, help="seconds before a run is killed (default 120)")
    parser.add_argument("--only", default="", help="run only the cases whose name contains this text")
    args = parser.parse_args()
    if shutil.which("gdb") is None:
        sys.exit("compare: gdb is not installed (it counts the tokens tovik generates)")

    f = args.fixtures
    threads = sorted({1, min(4, ALL), ALL})
    # (name, how to build the case): a case is built only when it runs, since learning tovik's
    # prompt sizes runs tovik.
    plans = []
    for spinners in (False, True):
        plans += [(generation_name("tiny", t, spinners),
                   partial(generation_case, args, "tiny", f"{f}/tiny.gguf", t, 32, spinners)) for t in threads]
    plans += [(generation_name("57M", t, False), partial(generation_case, args, "57M", f"{f}/57m.gguf", t, 64, False))
              for t in threads]
    for label, model in (("tiny whisper", "whisper-tiny-test.bin"), ("whisper-tiny shape", "whisper-39m.bin")):
        plans += [(transcription_name(label, t), partial(transcription_case, args, label, f"{f}/{model}", t))
                  for t in sorted({min(4, ALL), 1}, reverse=True)]
    plans.append((MEMORY_NAME, partial(memory_case, args, f"{f}/57m-32k-context.gguf")))
    cases = [build() for name, build in plans if args.only in name]

    # A row is printed as soon as its case ends, so that a long run shows its figures as it goes.
    def print_row(*texts):
        print(f"{texts[0]:<46}{texts[1]:>11}{texts[2]:>11}{texts[3]:>14}  {texts[4]}", flush=True)

    if ALL < 4:
        print(f"note: {ALL} processor{'s' if ALL > 1 else ''} allowed, so the cases run at "
              f"{' and '.join(map(str, threads))} thread{'s' if ALL > 1 else ''}; those of 4 threads are skipped")
    print(f"{len(cases)} cases, {args.runs} alternating runs of each side, medians; {ALL} processors; a case is "
          f"quiet when each processor it uses was below {machine_state.QUIET_BELOW:.0f}% busy over "
          f"{machine_state.SAMPLE_SECONDS:.0f} s before it and after it")
    print_row("case", "tovik", "peer", "tovik / peer", "machine")
    for case in cases:
        cpus = case.cpus if case.cpus is not None else os.sched_getaffinity(0)
        before, quiet_before = machine_state.state(cpus)
        print(f"  before: {before}", flush=True)
        if case.spinners:
            with BusyMachine():
                mine, theirs = run_case(case, args.runs, args.timeout)
        else:
            mine, theirs = run_case(case, args.runs, args.timeout)
        after, quiet_after = machine_state.state(cpus)
        print(f"  after:  {after}", flush=True)
        machine = "quiet" if quiet_before and quiet_after else "busy"
        print_row(case.name, median_text(mine, case.memory), median_text(theirs, case.memory),
                  ratio_text(mine, theirs, case.memory), f"spinners, {machine} before" if case.spinners else machine)

if __name__ == "__main__":
    main()
