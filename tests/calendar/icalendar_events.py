#!/usr/bin/python3
"""Prints the VEVENTs of iCalendar files as read by Debian's python3-icalendar, one JSON
object per file: {"file": ..., "events": [...]} or {"file": ..., "error": ...}.

Each event holds what QuorDesk's reader produces: uid (an occurrence's with its
RECURRENCE-ID), summary, location, start and end as
Unix seconds, all_day. Dates start at local midnight and floating times are local (the TZ of
the environment); an event without DTEND lasts an hour, or a day when all-day.

    icalendar_events.py FILE...
    icalendar_events.py --bench FILE       # the same reading of one file, timed
"""
import datetime
import json
import sys
import time

import icalendar


def seconds(value):
    if isinstance(value, datetime.datetime):
        return int(value.timestamp())  # naive values are read in the local zone
    return int(datetime.datetime(value.year, value.month, value.day).timestamp())


def event_of(ev):
    start = ev.decoded("DTSTART")
    all_day = not isinstance(start, datetime.datetime)
    start_ts = seconds(start)
    if "DTEND" in ev:
        end_ts = seconds(ev.decoded("DTEND"))
    else:
        end_ts = start_ts + (86400 if all_day else 3600)
    uid = str(ev.get("UID", ""))
    if "RECURRENCE-ID" in ev:  # one occurrence of a series: a key of its own, as ours
        uid += ";RECURRENCE-ID=" + ev["RECURRENCE-ID"].to_ical().decode()
    return {
        "uid": uid,
        "summary": str(ev.get("SUMMARY", "")),
        "location": str(ev.get("LOCATION", "")),
        "start_ts": start_ts,
        "end_ts": end_ts,
        "all_day": all_day,
    }


def read(path):
    with open(path, "rb") as f:
        return events_of(f.read())


def events_of(data):
    events = []
    for cal in icalendar.Calendar.from_ical(data, multiple=True):
        for ev in cal.walk("VEVENT"):
            if "DTSTART" not in ev or not str(ev.get("UID", "")):
                continue
            events.append(event_of(ev))
    return events


def main():
    if sys.argv[1] == "--bench":
        with open(sys.argv[2], "rb") as f:
            data = f.read()
        t0 = time.perf_counter()
        n = len(events_of(data))
        print(json.dumps({"seconds": time.perf_counter() - t0, "events": n}))
        return
    for path in sys.argv[1:]:
        try:
            print(json.dumps({"file": path, "events": read(path)}))
        except Exception as e:  # the library refuses the file: reported, not fatal
            print(json.dumps({"file": path, "error": repr(e)}))


if __name__ == "__main__":
    main()
