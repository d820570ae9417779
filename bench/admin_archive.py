#!/usr/bin/env python3
"""Writes a configuration directory whose entry archive holds COUNT entries of
one (disabled) feed, for the admin API benchmark. Usage: admin_archive.py DIR COUNT"""
import hashlib
import json
import os
import sys

FEED = "http://127.0.0.1:9/feed"


def main():
    directory, count = sys.argv[1], int(sys.argv[2])
    entries = os.path.join(directory, "entries")
    os.makedirs(entries, exist_ok=True)
    # The feed stays configured, so that its entries are kept; disabled, so that it is not polled.
    config = {"feeds": [{"url": FEED, "name": "Bench", "intervalSeconds": 900, "enabled": False}], "webhooks": []}
    with open(os.path.join(directory, "tidecaster.json"), "w") as out:
        json.dump(config, out)
    text = "A paragraph of summary text that an ordinary feed entry might carry. " * 4
    for i in range(count):
        key = hashlib.sha256(f"entry-{i}".encode()).hexdigest()
        record_id = hashlib.sha256(f"{FEED}\n{key}".encode()).hexdigest()
        payload = {
            "feedUrl": FEED, "feedTitle": "Bench", "id": f"urn:entry:{i}", "title": f"Entry number {i}",
            "link": f"https://example.org/posts/{i}", "author": "Someone", "publishedAt": None,
            "updatedAt": None, "summary": text, "content": text, "categories": ["news", "bench"],
        }
        record = {"id": record_id, "feedUrl": FEED, "key": key, "importedAt": 1_700_000_000_000 + i,
                  "payload": payload}
        with open(os.path.join(entries, record_id + ".json"), "w") as out:
            json.dump(record, out)


if __name__ == "__main__":
    main()
