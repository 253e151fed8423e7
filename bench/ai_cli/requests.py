#!/usr/bin/env python3
"""One round of bench/ai_cli/run.sh: the request lines for quarvel-invoke
(`write DIR`), and the check of its answers, events and the stand-in's logs
against what each request asked for (`check DIR`)."""
import json
import os
import sys

GENERIC = "ローカル CLI の処理に失敗しました。設定を確認してください"
LOGIN = "ターミナルで claude を起動してログインしてください"
USERS = "Table users {\n  id integer [pk]\n}\n"
DUPLICATE = "twice"
LATE = "late"


def text_of(k):
    return USERS + "\nTable extra_%d {\n  id integer [pk]\n  note text\n}\n" % k


def runs(log_dir):
    """(request id, scenario words, request keys, expectation) for each run.
    An expectation names the answer ("ok" with the reply's text, or the
    rejection's message) and the events' types after "ready"."""
    out = []

    def add(rid, words, expect, events, **keys):
        prompt = "scenario:%s log=%s" % (words, os.path.join(log_dir, rid))
        out.append((rid, prompt, keys, expect, events))

    full = ["text", "tool-start", "tool-result", "usage"]
    for k in range(8):
        ops = {"ops": [{"type": "addColumn", "table": "users",
                        "column": {"name": "c%d" % k, "type": "text", "notNull": True}}]}
        text = text_of(k)
        edited = text.replace("  id integer [pk]\n}", "  id integer [pk]\n  c%d text [not null]\n}" % k, 1)
        add("edit-%d" % k, "edit tool=apply_ops input=" + json.dumps(ops, separators=(",", ":")),
            ("ok", edited), full, text=text)
    for k in range(8, 12):
        text = text_of(k)
        add("direct-%d" % k, "edit direct", ("ok", text + "\nTable added {\n  id integer [pk]\n}\n"), full, text=text)
    for k in range(12, 15):
        add("resume-%d" % k, "args", ("ok", text_of(k)), ["usage"], text=text_of(k), resumeId="sess-%d" % k)
    add("refine", "args", ("ok", text_of(15)), ["usage"], text=text_of(15), refineGroups=True, resumeId="ignored")
    for k in (16, 17):
        add("error-%d" % k, "error", ("rejected", GENERIC), ["error"], text=text_of(k))
    add("login", "login", ("rejected", LOGIN), [], text=text_of(18))
    add("garbage", "garbage", ("ok", text_of(19)), ["usage"], text=text_of(19))
    add(LATE, "args", ("ok", text_of(20)), ["usage"], text=text_of(20))
    # The first of the two keeps its id while the second arrives.
    add(DUPLICATE, "args wait=1.5", None, ["usage"], text=text_of(21))
    add(DUPLICATE, "args", None, ["usage"], text=text_of(22))
    return out


def request(rid, prompt, keys):
    r = {"requestId": rid, "prompt": prompt, "systemPrompt": "You edit schemas.", "text": USERS,
         "sidecar": {"version": 1, "tables": {"users": [0, 0]}}, "refineGroups": False}
    r.update(keys)
    return r


def write(directory):
    lines = [{"id": "cancel-first", "cmd": "ai_cli_cancel", "args": {"requestId": LATE}}]
    for n, (rid, prompt, keys, _, _) in enumerate(runs(os.path.join(directory, "log"))):
        lines.append({"id": "%s#%d" % (rid, n), "cmd": "ai_cli_run", "args": {"request": request(rid, prompt, keys)}})
    for line in lines:
        print(json.dumps(line))


def check(directory):
    problems = []
    answers = {}
    with open(os.path.join(directory, "out")) as f:
        for line in f:
            a = json.loads(line)
            answers[a["id"]] = a
    events = {}
    with open(os.path.join(directory, "err")) as f:
        for line in f:
            try:
                e = json.loads(line)
            except ValueError:
                problems.append("not an event line: " + line.strip())
                continue
            events.setdefault(e["event"], []).append(e["payload"])

    if answers.get("cancel-first", {}).get("value", "missing") is not None:
        problems.append("cancel of a run not yet there: %s" % answers.get("cancel-first"))
    log_dir = os.path.join(directory, "log")
    twice = []
    for n, (rid, prompt, keys, expect, kinds) in enumerate(runs(log_dir)):
        answer = answers.get("%s#%d" % (rid, n))
        if answer is None:
            problems.append("%s: no answer" % rid)
            continue
        if rid == DUPLICATE:
            twice.append(answer)
            continue
        log_path = os.path.join(log_dir, rid)
        started = os.path.exists(log_path)
        if not started:
            problems.append("%s: its tool never started (answer %s)" % (rid, json.dumps(answer, ensure_ascii=False)))
        else:
            with open(log_path) as f:
                log = json.load(f)
            if log["staged"] != keys["text"]:
                problems.append("%s: the tool found another text staged" % rid)
            args = log["args"]
            if keys.get("refineGroups"):
                if "--mcp-config" in args or "--resume" in args or args[args.index("-p") + 1] != prompt:
                    problems.append("%s: refinement arguments %s" % (rid, args))
            elif "resumeId" in keys and args[args.index("--resume") + 1] != keys["resumeId"]:
                problems.append("%s: resumed another session: %s" % (rid, args))
        if expect[0] == "ok":
            if not answer["ok"]:
                problems.append("%s: failed with %s" % (rid, json.dumps(answer["value"], ensure_ascii=False)))
            else:
                reply = json.loads(answer["value"]) if isinstance(answer["value"], str) else answer["value"]
                if reply["text"] != expect[1]:
                    problems.append("%s: reply text %r" % (rid, reply["text"]))
                if reply["resumeId"] != "sess-1":
                    problems.append("%s: resumeId %r" % (rid, reply["resumeId"]))
                if rid == "garbage" and reply["output"] != "after garbage":
                    problems.append("%s: output %r" % (rid, reply["output"]))
        elif answer["ok"] or answer["value"] != expect[1]:
            problems.append("%s: answered %s, not %s" % (rid, json.dumps(answer, ensure_ascii=False), expect[1]))
        types = [p.get("type") for p in events.get("ai-cli-" + rid, [])]
        if types != ["ready"] + kinds:
            problems.append("%s: events %s, not %s" % (rid, types, ["ready"] + kinds))

    if len(twice) == 2:
        oks = [a for a in twice if a["ok"]]
        refused = [a for a in twice if not a["ok"]]
        if len(oks) != 1 or refused[0]["value"] != GENERIC:
            problems.append("id sent twice: %s" % json.dumps(twice, ensure_ascii=False))
        types = [p.get("type") for p in events.get("ai-cli-" + DUPLICATE, [])]
        if types != ["ready", "usage"]:
            problems.append("id sent twice: events %s" % types)
    if problems:
        print("\n".join(problems))
        return 1
    print("%d runs as asked" % (len(answers) - 1))
    return 0


if __name__ == "__main__":
    sys.exit(write(sys.argv[2]) if sys.argv[1] == "write" else check(sys.argv[2]))
