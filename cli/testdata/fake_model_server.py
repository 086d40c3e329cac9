#!/usr/bin/env python3
"""A stand-in for a model server, for tests.

Usage: fake_model_server.py DIR

Listens on 127.0.0.1 at a port of the system's choice and prints that port on one line.
Connection N is answered with the bytes of DIR/reply.N, sent as they are, and then closed;
an empty reply file means: close the sending side at once, before the request is read. Only
"{request}" in a reply is replaced, by the request it answers escaped as the inside of a JSON
string, as an echoing server would send it back, and "{credential}", by the value of the
request's Authorization or x-api-key header as a server reads it (white space around it
trimmed), escaped the same way. The raw bytes of request N (its head and
Content-Length bytes of body) are stored in DIR/request.N. The server ends once every reply
file has been used, or after a minute without a connection.
"""

import json
import os
import socket
import sys


def read_request(connection):
    data = b""
    while b"\r\n\r\n" not in data:
        piece = connection.recv(65536)
        if not piece:
            return data
        data += piece
    head, _, _ = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip())
    total = len(head) + 4 + length
    while len(data) < total:
        piece = connection.recv(65536)
        if not piece:
            break
        data += piece
    return data


def credential(request):
    head, _, _ = request.partition(b"\r\n\r\n")
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() in (b"authorization", b"x-api-key"):
            return value.strip(b" \t")
    return b""


def json_inside(data):
    return json.dumps(data.decode("utf-8", "replace"))[1:-1].encode()


def main():
    folder = sys.argv[1]
    replies = []
    while os.path.exists(os.path.join(folder, f"reply.{len(replies)}")):
        with open(os.path.join(folder, f"reply.{len(replies)}"), "rb") as reply:
            replies.append(reply.read())

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(8)
    listener.settimeout(60)
    print(listener.getsockname()[1], flush=True)

    for index, reply in enumerate(replies):
        try:
            connection, _ = listener.accept()
        except socket.timeout:
            break
        with connection:
            connection.settimeout(30)
            if not reply:
                connection.shutdown(socket.SHUT_WR)
            request = read_request(connection)
            with open(os.path.join(folder, f"request.{index}"), "wb") as record:
                record.write(request)
            if reply:
                reply = reply.replace(b"{request}", json_inside(request))
                connection.sendall(reply.replace(b"{credential}", json_inside(credential(request))))
    listener.close()


if __name__ == "__main__":
    main()
