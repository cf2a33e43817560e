#!/usr/bin/env python3
"""Checks what the Kubernetes manifests of deploy/k8s must agree on with
tallycard itself, which no schema knows: the port the server is started on,
its flags, the probe path, the image's user, selectors that keep two installs
apart, no replica count beside the autoscaler, and an image named by digest.
The schemas themselves are checked by validate_manifests.sh.

    check_manifests.py [DIR]          check DIR (default: deploy/k8s)
    check_manifests.py --self-test    also prove that each check fires, by
                                      breaking the manifests one way at a time

The manifests are checked as `kubectl apply -k` sends them (kubectl
kustomize, from Debian's kubernetes-client, installed as root when missing).
Exits 0 when every check holds, 1 otherwise, 77 (skipped) without PyYAML
(python3-yaml) or kubectl.
"""

import copy
import os
import pathlib
import re
import shutil
import subprocess
import sys

try:
    import yaml
except ImportError:
    print("SKIPPED: PyYAML is not installed (package python3-yaml)")
    sys.exit(77)

REPO = pathlib.Path(__file__).resolve().parents[2]
SERVER_PORT = 8080
PROBE_PATH = "/hello"
IMAGE_USER = 65532
SELECTOR_KEYS = ("app.kubernetes.io/name", "app.kubernetes.io/instance")
# The recommended labels, set once by the kustomization on every object and
# pod template.
LABEL_KEYS = SELECTOR_KEYS + ("app.kubernetes.io/version", "app.kubernetes.io/component",
                              "app.kubernetes.io/part-of", "app.kubernetes.io/managed-by")


def kubectl():
    """The kubectl command, installed (Debian's kubernetes-client) as root
    when missing; skips the run otherwise."""
    found = shutil.which("kubectl")
    if found:
        return found
    if os.geteuid() != 0:
        print("SKIPPED: kubectl missing; run: sudo apt-get install kubernetes-client")
        sys.exit(77)
    env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
    # validate_manifests.sh may be installing it at the same moment.
    wait = ["-o", "DPkg::Lock::Timeout=120"]
    subprocess.run(["apt-get", *wait, "update", "-qq"], env=env, check=False)
    subprocess.run(["apt-get", *wait, "install", "-y", "-qq", "kubernetes-client"], env=env,
                   stdout=subprocess.DEVNULL, check=False)
    if not shutil.which("kubectl"):
        print("SKIPPED: kubernetes-client could not be installed")
        sys.exit(77)
    return shutil.which("kubectl")


def load(directory):
    """Returns {file name: [documents]}: for each resource file of
    `directory`, its objects as `kubectl apply -k` would send them (rendered
    by kustomize, with the labels it sets), and the kustomization as it is.
    Also the resource files as written, under "as written"."""
    written = {}
    for path in sorted(directory.glob("*.yaml")):
        with path.open(encoding="utf-8") as stream:
            written[path.name] = [d for d in yaml.safe_load_all(stream) if d is not None]
    rendered = subprocess.run([kubectl(), "kustomize", str(directory)], capture_output=True,
                              text=True, check=True).stdout
    by_kind = {}
    for document in yaml.safe_load_all(rendered):
        if document is not None:
            by_kind.setdefault(document.get("kind"), []).append(document)
    files = {}
    for name, documents in written.items():
        kinds = {document.get("kind") for document in documents}
        files[name] = (documents if kinds == {"Kustomization"}
                       else [d for kind in sorted(kinds, key=str) for d in by_kind.get(kind, [])])
    files["as written"] = [d for name, docs in written.items() if name != "kustomization.yaml"
                           for d in docs]
    return files


def flag_value(argv, name):
    """The value the server's command line gives flag `name` (the last one
    wins, as in the server), or None."""
    value = None
    i = 0
    while i < len(argv):
        arg = str(argv[i])
        for dashes in ("--", "-"):
            if arg == dashes + name and i + 1 < len(argv):
                value = str(argv[i + 1])
                i += 1
                break
            if arg.startswith(dashes + name + "="):
                value = arg[len(dashes + name) + 1:]
                break
        i += 1
    return value


def check(files):
    """Returns the list of problems found; empty when all is well."""
    problems = []
    bad = problems.append
    objects = {doc.get("kind"): doc for name, docs in files.items() if name != "as written"
               for doc in docs}
    for kind in ("Kustomization", "Deployment", "Service", "HorizontalPodAutoscaler",
                 "PodDisruptionBudget"):
        if kind not in objects:
            bad(f"no {kind}")
    if problems:
        return problems

    deployment = objects["Deployment"]
    spec = deployment.get("spec", {})
    template = spec.get("template", {})
    pod_labels = template.get("metadata", {}).get("labels") or {}
    pod = template.get("spec", {})
    container = (pod.get("containers") or [{}])[0]

    ports = container.get("ports") or []
    named = {p.get("name"): p.get("containerPort") for p in ports if p.get("name")}
    if [p.get("containerPort") for p in ports] != [SERVER_PORT]:
        bad(f"containerPort {[p.get('containerPort') for p in ports]}, want [{SERVER_PORT}]")

    def resolve(port):
        return named.get(port) if isinstance(port, str) else port

    argv = (container.get("command") or []) + (container.get("args") or [])
    if flag_value(argv, "p") != str(SERVER_PORT):
        bad(f"server started with -p {flag_value(argv, 'p')}, want {SERVER_PORT}")
    if flag_value(argv, "h") not in ("", "0.0.0.0", "[::]"):
        bad(f"server started with -h {flag_value(argv, 'h')!r}: not reachable from outside the pod")

    for probe_name in ("readinessProbe", "livenessProbe"):
        get = (container.get(probe_name) or {}).get("httpGet") or {}
        if get.get("path") != PROBE_PATH or resolve(get.get("port")) != SERVER_PORT:
            bad(f"{probe_name} is not an httpGet of {PROBE_PATH} on port {SERVER_PORT}")

    user = (container.get("securityContext") or {}).get(
        "runAsUser", (pod.get("securityContext") or {}).get("runAsUser"))
    if user != IMAGE_USER:
        bad(f"runAsUser {user}, want {IMAGE_USER} (the image's user)")

    service_ports = objects["Service"].get("spec", {}).get("ports") or []
    if [resolve(p.get("targetPort", p.get("port"))) for p in service_ports] != [SERVER_PORT]:
        bad(f"Service does not target port {SERVER_PORT}")

    # Every selector names this install, and picks the Deployment's pods.
    selectors = {
        "Deployment": (spec.get("selector") or {}).get("matchLabels"),
        "Service": objects["Service"].get("spec", {}).get("selector"),
        "PodDisruptionBudget":
            (objects["PodDisruptionBudget"].get("spec", {}).get("selector") or {}).get("matchLabels"),
    }
    for index, constraint in enumerate(pod.get("topologySpreadConstraints") or []):
        selectors[f"spread constraint {index}"] = \
            (constraint.get("labelSelector") or {}).get("matchLabels")
    for owner, selector in selectors.items():
        selector = selector or {}
        if not all(key in selector for key in SELECTOR_KEYS):
            bad(f"{owner} selector lacks {' or '.join(SELECTOR_KEYS)}")
        elif any(pod_labels.get(key) != value for key, value in selector.items()):
            bad(f"{owner} selector does not match the pod labels")

    # Labels are the kustomization's alone: one place to change them.
    for written in files.get("as written", []):
        if (written.get("metadata") or {}).get("labels"):
            bad(f"{written.get('kind')} sets labels of its own; the kustomization's labels set them")
    labelled = [(kind, (obj.get("metadata") or {}).get("labels") or {}) for kind, obj in objects.items()
                if kind != "Kustomization"] + [("pod template", pod_labels)]
    for owner, labels in labelled:
        missing = [key for key in LABEL_KEYS if key not in labels]
        if missing:
            bad(f"{owner} lacks the labels {', '.join(missing)}")

    if "replicas" in spec:
        bad("Deployment sets replicas beside the autoscaler: every apply resets the scale")
    target = objects["HorizontalPodAutoscaler"].get("spec", {}).get("scaleTargetRef") or {}
    if (target.get("kind"), target.get("name")) != ("Deployment", deployment["metadata"]["name"]):
        bad("HorizontalPodAutoscaler does not scale the Deployment")

    # The image as the Deployment file names it, which the kustomization
    # replaces with the pushed one.
    written = next((d for d in files.get("as written", []) if d.get("kind") == "Deployment"), deployment)
    image = written["spec"]["template"]["spec"]["containers"][0].get("image")
    images = objects["Kustomization"].get("images") or []
    wanted = [i for i in images if i.get("name") == image]
    if len(wanted) != 1 or not re.fullmatch(r"sha256:[0-9a-f]{64}", str(wanted[0].get("digest"))):
        bad(f"kustomization does not name image {image!r} by digest")
    return problems


def deployment_of(files):
    return files["deployment.yaml"][0]


def container_of(files):
    return deployment_of(files)["spec"]["template"]["spec"]["containers"][0]


def setter(getter, path, value):
    """A mutation that sets (or, with value None, deletes) a nested key."""
    def mutate(files):
        node = getter(files)
        for key in path[:-1]:
            node = node[key]
        if value is None:
            del node[path[-1]]
        else:
            node[path[-1]] = value
    return mutate


def doc(name):
    return lambda files: files[name][0]


INSTANCE = "app.kubernetes.io/instance"

# Each mutation breaks the manifests in one way that the schemas accept; the
# check must report it with the given words.
MUTATIONS = [
    ("container port moved", setter(container_of, ["ports", 0, "containerPort"], 9090),
     "containerPort"),
    ("server started on another port",
     setter(container_of, ["command"], ["/tallycard", "-h=", "-p", "9090"]), "server started with -p"),
    ("server started on loopback only", setter(container_of, ["command"], ["/tallycard", "-p", "8080"]),
     "not reachable"),
    ("readiness probe on the page", setter(container_of, ["readinessProbe", "httpGet", "path"], "/"),
     "readinessProbe"),
    ("liveness probe on another port", setter(container_of, ["livenessProbe", "httpGet", "port"], 80),
     "livenessProbe"),
    ("container runs as root", setter(container_of, ["securityContext", "runAsUser"], 0), "runAsUser"),
    ("service targets an unknown port name", setter(doc("service.yaml"), ["spec", "ports", 0, "targetPort"], "web"),
     "Service does not target"),
    ("service selects every install", setter(doc("service.yaml"), ["spec", "selector", INSTANCE], None),
     "Service selector lacks"),
    ("deployment selects another install",
     setter(deployment_of, ["spec", "selector", "matchLabels", INSTANCE], "other"),
     "Deployment selector does not match"),
    ("budget selects every install", setter(doc("pdb.yaml"), ["spec", "selector", "matchLabels", INSTANCE], None),
     "PodDisruptionBudget selector lacks"),
    ("spread counts every install",
     setter(deployment_of, ["spec", "template", "spec", "topologySpreadConstraints", 1, "labelSelector",
                            "matchLabels", INSTANCE], None),
     "spread constraint 1 selector lacks"),
    ("replicas beside the autoscaler", setter(deployment_of, ["spec", "replicas"], 3), "replicas"),
    ("autoscaler aims at another name", setter(doc("hpa.yaml"), ["spec", "scaleTargetRef", "name"], "old"),
     "does not scale the Deployment"),
    ("image by tag", lambda files: files["kustomization.yaml"][0]["images"][0].update(
        {"newTag": "0.1.0", "digest": None}), "by digest"),
    ("labels of a file's own", lambda files: files["as written"][0].setdefault("metadata", {})
        .setdefault("labels", {}).update({"app.kubernetes.io/name": "tallycard"}), "labels of its own"),
    ("pod template without the version label",
     setter(deployment_of, ["spec", "template", "metadata", "labels", "app.kubernetes.io/version"], None),
     "pod template lacks the labels app.kubernetes.io/version"),
]


def self_test(files):
    passed = failed = 0
    for name, mutate, expected in MUTATIONS:
        broken = copy.deepcopy(files)
        mutate(broken)
        found = check(broken)
        if any(expected in problem for problem in found):
            passed += 1
        else:
            failed += 1
            print(f"FAIL: {name}: no problem mentions {expected!r}; got {found}")
    print(f"{passed} passed, {failed} failed")
    return failed == 0


def main(argv):
    args = [a for a in argv if a != "--self-test"]
    directory = pathlib.Path(args[0]) if args else REPO / "deploy" / "k8s"
    files = load(directory)
    problems = check(files)
    for problem in problems:
        print(f"FAIL: {problem}")
    if problems:
        return 1
    print(f"{directory}: {sum(len(d) for name, d in files.items() if name != 'as written')} "
          "documents agree with the server")
    if "--self-test" in argv and not self_test(files):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
