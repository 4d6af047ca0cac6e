#!/usr/bin/env python3
"""Answer times of task and event-loop commands while large splits run.

    bench/framework/task_latency.py [BUILD_DIR] [LARGE_SPLITS]

Starts the headless driver in temporary user folders, writes one large generated model (under
LARGE_SPLITS names, default 8) and a tiny one, sends the large splits with ids, then a tiny
split and an ordra_pdf_count, and reports when each answer came, in milliseconds from the
first request.
"""
import json
import os
import subprocess
import sys
import tempfile
import time


def model(storeys, walls):
    out = ["ISO-10303-21;\nHEADER;\nFILE_DESCRIPTION((''),'2;1');\n"
           "FILE_NAME('m.ifc','2024-01-01T00:00:00',(''),(''),'','','');\n"
           "FILE_SCHEMA(('IFC4'));\nENDSEC;\nDATA;\n#1=IFCPROJECT('p',$,'P',$,$,$,$,$,$);\n"]
    next_id = 2
    storey_ids = []
    for f in range(storeys):
        storey = next_id
        next_id += 1
        storey_ids.append(storey)
        out.append("#%d=IFCBUILDINGSTOREY('s%d',$,'Floor %d',$,$,$,$,$,.ELEMENT.,0.);\n"
                   % (storey, f, f))
        walls_here = []
        for _ in range(walls):
            out.append("#%d=IFCWALL('w%d',$,'Wall with a name long enough to matter',"
                       "$,$,$,$,$,$);\n" % (next_id, next_id))
            walls_here.append(next_id)
            next_id += 1
        out.append("#%d=IFCRELCONTAINEDINSPATIALSTRUCTURE('c',$,$,$,(%s),#%d);\n"
                   % (next_id, ','.join('#%d' % w for w in walls_here), storey))
        next_id += 1
    out.append("#%d=IFCRELAGGREGATES('g',$,$,$,#1,(%s));\n"
               % (next_id, ','.join('#%d' % s for s in storey_ids)))
    out.append("ENDSEC;\nEND-ISO-10303-21;\n")
    return ''.join(out)


def main():
    build = sys.argv[1] if len(sys.argv) > 1 else 'build/release'
    large = int(sys.argv[2]) if len(sys.argv) > 2 else 8
    driver = os.path.join(build, 'tests', 'headless', 'ordra-headless')
    with tempfile.TemporaryDirectory() as root:
        home = os.path.join(root, 'home')
        docs = os.path.join(home, 'Documents')
        folder = os.path.join(docs, 'Ordra')
        os.makedirs(folder)
        os.makedirs(os.path.join(home, '.config'))
        with open(os.path.join(home, '.config', 'user-dirs.dirs'), 'w') as f:
            f.write('XDG_DOCUMENTS_DIR="%s"\n' % docs)
        big = model(40, 20000)
        with open(os.path.join(folder, 'large0.ifc'), 'w') as f:
            f.write(big)
        for i in range(1, large):
            os.link(os.path.join(folder, 'large0.ifc'), os.path.join(folder, 'large%d.ifc' % i))
        with open(os.path.join(folder, 'tiny.ifc'), 'w') as f:
            f.write(model(1, 1))
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, '.config'),
                   XDG_DATA_HOME=os.path.join(home, '.local', 'share'))
        p = subprocess.Popen([driver], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                             text=True, bufsize=1)
        start = time.monotonic()
        for i in range(large):
            p.stdin.write(json.dumps({'id': 'large%d' % i, 'call': 'ordra_ifc_split',
                                      'args': {'path': 'large%d.ifc' % i}}) + '\n')
        p.stdin.write(json.dumps({'id': 'tiny', 'call': 'ordra_ifc_split',
                                  'args': {'path': 'tiny.ifc'}}) + '\n')
        p.stdin.write(json.dumps({'id': 'count', 'call': 'ordra_pdf_count'}) + '\n')
        p.stdin.close()
        print('machine: %d CPUs, load average %.2f %.2f %.2f' % ((os.cpu_count(),) +
                                                               os.getloadavg()))
        print('model: %.1f MB, %d large splits' % (len(big) / 1e6, large))
        for line in p.stdout:
            answer = json.loads(line)
            ok = 'json' in answer
            print('%-8s %8.1f ms %s' % (answer.get('id'), (time.monotonic() - start) * 1000,
                                        'ok' if ok else answer))
        p.wait()


if __name__ == '__main__':
    main()
