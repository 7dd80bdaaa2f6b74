#!/usr/bin/env python3
"""Prints the benchmark's table (scripts/bench.sh) from its results.

Usage: report.py RESULTS < FACTS
RESULTS: tab-separated lines of kind, label, round, pairs, wall s, user s,
sys s, peak RSS KB, server CPU s, round trips, statements (or "-").
FACTS: "name=value" lines of the run (period, rounds, traced statement
counts, the set-based statement's own times, the idle figures, the servers'
versions, the machine's busy and idle time during each server's rounds).
Rows labelled "month-4.0" are the paired rounds on a Firebird 4.0 server;
without them the 4.0 part was not run.
"""
import statistics
import sys


def load(path):
    rows = []
    with open(path) as results:
        for line in results:
            f = line.rstrip("\n").split("\t")
            rows.append({
                "kind": f[0], "label": f[1], "round": int(f[2]), "pairs": int(f[3] or 0),
                "wall": float(f[4]), "cpu": float(f[5]) + float(f[6]), "rss": int(f[7]) / 1024,
                "server": float(f[8]), "trips": int(f[9]),
                "statements": None if f[10] == "-" else int(f[10]),
            })
    return rows


def median_row(rows):
    """Each figure's median over the rounds."""
    out = dict(rows[0])
    for key in ("pairs", "wall", "cpu", "rss", "server", "trips"):
        out[key] = statistics.median(r[key] for r in rows)
    return out


def ratio_per_round(rows, a, b, key, per_pair=False):
    """Median over the rounds of a's figure over b's in the same round (rows
    of one label)."""
    ratios = []
    for r in sorted({x["round"] for x in rows if x["kind"] == a}):
        x = next(x for x in rows if x["kind"] == a and x["round"] == r)
        y = next((y for y in rows if y["kind"] == b and y["round"] == r), None)
        if y is None or y[key] == 0:
            continue
        xv = x[key] / x["pairs"] if per_pair else x[key]
        yv = y[key] / y["pairs"] if per_pair else y[key]
        ratios.append(xv / yv)
    return statistics.median(ratios), ratios


def machine_share(what, rows, busy, idle):
    """The line on how much of the machine other processes took during `what`
    (the rounds of `rows`), from its busy and idle CPU seconds."""
    own = sum(r["cpu"] + r["server"] for r in rows)
    busy, idle = float(busy), float(idle)
    others = max(busy - own, 0.0)
    return (f"machine during {what}: {busy + idle:.0f} CPU-s, the benchmark's clients and server "
            f"{own:.0f}, other processes {others:.0f} ({others / (busy + idle) * 100:.0f}%)"
            f"{'  (a busy machine: wall figures are noisy)' if others > 0.15 * (busy + idle) else ''}")


def firebird4_part(facts, by_kind, month, month4, n):
    """Prints ours and the peer on the 4.0 server beside their 3.0 figures;
    returns the 4.0 ours / peer wall ratio."""
    by_kind4 = {k: median_row([r for r in month4 if r["kind"] == k]) for k in ("ours", "peer")}
    groups = (("wall s", lambda r: f"{r['wall']:.2f}"),
              ("pairs/s", lambda r: f"{r['pairs'] / r['wall']:,.0f}"),
              ("client CPU s", lambda r: f"{r['cpu']:.2f}"),
              ("server CPU s", lambda r: f"{r['server']:.2f}"),
              ("peak RSS MB", lambda r: f"{r['rss']:.1f}"),
              ("trips/pair", lambda r: f"{r['trips'] / r['pairs']:.2f}"))
    width = 7

    def cells(title, values):
        return title.ljust(36) + "".join(" " + v.rjust(width) for v in values)

    print(f"Firebird {facts.get('fb4_server') or '4.0'} beside 3.0: the same month generated on "
          f"it, read through this machine's 3.0 client; {n} paired round{'s' if n > 1 else ''}, "
          f"medians; the floors run on 3.0 only")
    print("".ljust(36) + "".join(" " + name.center(2 * width + 1) for name, _ in groups))
    print(cells("", [v for _ in groups for v in ("3.0", "4.0")]))
    for kind, title in (("ours", "ours   -export of the month"),
                        ("peer", "peer   Perl DBI, same statements")):
        print(cells(title, [show(r) for _, show in groups
                            for r in (by_kind[kind], by_kind4[kind])]))
    rounds_text = lambda xs: " ".join(f"{x:.2f}" for x in xs)
    wall3, _ = ratio_per_round(month, "ours", "peer", "wall")
    cpu3, _ = ratio_per_round(month, "ours", "peer", "cpu")
    wall4, each4 = ratio_per_round(month4, "ours", "peer", "wall")
    cpu4, _ = ratio_per_round(month4, "ours", "peer", "cpu")
    print(f"ours / peer         wall 3.0 {wall3:.2f}, 4.0 {wall4:.2f} "
          f"(rounds: {rounds_text(each4)}); client CPU 3.0 {cpu3:.2f}, 4.0 {cpu4:.2f}")
    ratio = lambda kind, key: (f"{by_kind4[kind][key] / by_kind[kind][key]:.2f}"
                               if by_kind[kind][key] else "-")
    print("4.0 / 3.0           (the 4.0 rounds follow the 3.0 ones: not paired) "
          f"wall ours {ratio('ours', 'wall')}, peer {ratio('peer', 'wall')}; "
          f"server CPU ours {ratio('ours', 'server')}, peer {ratio('peer', 'server')}")
    print(machine_share("the 4.0 rounds", month4, facts["machine4_busy_s"],
                        facts["machine4_idle_s"]))
    return wall4


def main():
    rows = load(sys.argv[1])
    facts = dict(line.rstrip("\n").split("=", 1) for line in sys.stdin if "=" in line)
    month = [r for r in rows if r["label"] == "month"]
    by_kind = {k: median_row([r for r in month if r["kind"] == k])
               for k in ("ours", "peer", "floor", "set") if any(r["kind"] == k for r in month)}
    ours = by_kind["ours"]
    ours["statements"] = int(facts["traced_executed"])
    by_kind["set"]["wall_own"] = float(facts["set_seconds"])
    n = int(facts["rounds"])

    head = ("", "pairs", "wall s", "pairs/s", "us/pair", "CPU s", "server", "peak RSS",
            "statements", "round", "trips")
    head2 = ("", "", "", "", "", "client", "CPU s", "MB", "executed", "trips", "/pair")
    widths = (40, 8, 8, 8, 8, 7, 7, 9, 11, 9, 6)
    line = "-" * (sum(widths) + len(widths) - 1)

    def cells(values):
        return " ".join(str(v).rjust(w) if i else str(v).ljust(w)
                        for i, (v, w) in enumerate(zip(values, widths)))

    def run_row(title, r, wall=None, statements=None):
        wall = r["wall"] if wall is None else wall
        st = statements if statements is not None else r.get("statements")
        return cells((title, f"{r['pairs']:,.0f}", f"{wall:.2f}", f"{r['pairs'] / wall:,.0f}",
                      f"{wall / r['pairs'] * 1e6:.0f}", f"{r['cpu']:.2f}", f"{r['server']:.2f}",
                      f"{r['rss']:.1f}", "-" if st is None else f"{st:,}", f"{r['trips']:,.0f}",
                      f"{r['trips'] / r['pairs']:.2f}"))

    floor_statements = int(facts["floor_statements"])
    print()
    print(f"Export benchmark: generated pharmacy month {facts['month_first']}..{facts['month_last']}"
          f" ({int(facts['month_pairs']):,} (day, product) pairs) on Firebird "
          f"{facts.get('fb3_server') or '3.0'}; {n} paired round{'s' if n > 1 else ''}, medians")
    print(line)
    print(cells(head))
    print(cells(head2))
    print(line)
    print(run_row("ours   -export of the month", ours))
    print(run_row("peer   Perl DBI, same statements", by_kind["peer"], statements=floor_statements))
    print(run_row("floor  per-pair client loop (OO API)", by_kind["floor"],
                  statements=floor_statements))
    s = by_kind["set"]
    print(cells(("floor  set-based statement (own time)", f"{s['pairs']:,.0f}",
                 f"{s['wall_own']:.2f}", f"{s['pairs'] / s['wall_own']:,.0f}",
                 f"{s['wall_own'] / s['pairs'] * 1e6:.1f}", f"{s['cpu']:.2f}",
                 f"{s['server']:.2f}", f"{s['rss']:.1f}", "1", f"{s['trips']:,.0f}", "-")))
    print(line)
    wall_peer, each_peer = ratio_per_round(month, "ours", "peer", "wall")
    cpu_peer, _ = ratio_per_round(month, "ours", "peer", "cpu")
    wall_floor, each_floor = ratio_per_round(month, "ours", "floor", "wall", per_pair=True)
    cpu_floor, _ = ratio_per_round(month, "ours", "floor", "cpu", per_pair=True)
    rounds_text = lambda xs: " ".join(f"{x:.2f}" for x in xs)
    print(f"ours / peer         wall {wall_peer:.2f} (rounds: {rounds_text(each_peer)}), "
          f"client CPU {cpu_peer:.2f}")
    print(f"ours / floor, per pair  wall {wall_floor:.2f} (rounds: {rounds_text(each_floor)}), "
          f"client CPU {cpu_floor:.2f}")
    print(machine_share("the rounds", month, facts["machine_busy_s"], facts["machine_idle_s"]))
    print(f"ours: statements prepared {facts['traced_prepared']}, executed "
          f"{int(facts['traced_executed']):,} (trace"
          f"{', SUSPENDED: counts incomplete' if facts.get('trace_suspended') == '1' else ''})")
    print(line)
    month4 = [r for r in rows if r["label"] == "month-4.0"]
    wall_peer4 = None
    if month4:
        wall_peer4 = firebird4_part(facts, by_kind, month, month4, n)
    else:
        print("Firebird 4.0: not run (--no-firebird4)")
    print(line)
    print("growth of ours (one run each; the month is the median above)")
    growth = [r for r in rows if r["kind"] == "ours" and r["label"] in ("7d", "15d")]
    growth.append(dict(ours, label="30d"))
    growth += [r for r in rows if r["kind"] == "ours" and r["label"] == "year"]
    names = {"7d": "  7 days (1/4 month)", "15d": " 15 days (1/2 month)", "30d": " 30 days (month)",
             "year": "365 days (year)"}
    for r in growth:
        print(run_row("ours   " + names[r["label"]], r,
                      statements=r["statements"] if r["label"] != "30d" else None))
    for r in rows:
        if r["label"] == "year" and r["kind"] == "floor":
            print(run_row("floor  per-pair loop, year", r))
        if r["label"] == "year" and r["kind"] == "set":
            own = float(facts.get("set_year_seconds") or r["wall"])
            print(cells(("floor  set-based statement, year", f"{r['pairs']:,.0f}", f"{own:.2f}",
                         f"{r['pairs'] / own:,.0f}", f"{own / r['pairs'] * 1e6:.1f}",
                         f"{r['cpu']:.2f}", f"{r['server']:.2f}", f"{r['rss']:.1f}", "1",
                         f"{r['trips']:,.0f}", "-")))
    year_ours = next((r for r in rows if r["label"] == "year" and r["kind"] == "ours"), None)
    year_floor = next((r for r in rows if r["label"] == "year" and r["kind"] == "floor"), None)
    if year_ours and year_floor:
        print(f"ours / floor, per pair, year  wall {year_ours['wall'] / year_floor['wall']:.2f}, "
              f"client CPU {year_ours['cpu'] / year_floor['cpu']:.2f}")
    print(line)
    idle_cpu = float(facts["idle_cpu"])
    print(f"idle   -run waiting {facts['idle_seconds']} s for its first cycle: CPU {idle_cpu * 1000:.2f} ms, "
          f"{facts['idle_wakeups']} wake-ups, "
          f"RSS {int(facts['idle_rss_kb']) / 1024:.1f} MB (at 2 s "
          f"{int(facts['idle_rss_start_kb']) / 1024:.1f} MB, peak {int(facts['idle_hwm_kb']) / 1024:.1f} MB)")
    print(line)
    year = next((r for r in growth if r["label"] == "year"), None)
    per_pair = [r["wall"] / r["pairs"] for r in growth]
    targets = [
        ("ours / peer <= 1.0", wall_peer <= 1.0, f"{wall_peer:.2f}"),
        ("ours within 1.2x of the per-pair floor", wall_floor <= 1.2, f"{wall_floor:.2f}"),
        ("peak memory <= 32 MB, month", ours["rss"] <= 32, f"{ours['rss']:.1f} MB"),
        ("peak memory <= 32 MB, year", year is not None and year["rss"] <= 32,
         f"{year['rss']:.1f} MB" if year else "not run (--quick)"),
        ("time linear in pairs (us/pair within 25%)",
         max(per_pair) <= 1.25 * min(per_pair),
         " ".join(f"{p * 1e6:.0f}" for p in per_pair) + " us/pair"),
        ("zero CPU while waiting (< 10 ms a minute)", idle_cpu < 0.01,
         f"{idle_cpu * 1000:.2f} ms, {facts['idle_wakeups']} wake-ups"),
    ]
    if wall_peer4 is not None:
        targets.insert(1, ("ours / peer <= 1.0, Firebird 4.0", wall_peer4 <= 1.0,
                           f"{wall_peer4:.2f}"))
    for name, met, value in targets:
        print(f"target {name:<45} {'met   ' if met else 'MISSED'} {value}")
    print(line)


if __name__ == "__main__":
    main()
