#!/usr/bin/env python3
"""Checks what the Kubernetes manifests of deploy/k8s must agree on with
tallycard itself, which no schema knows: the port the server is started on,
its flags, the probe path, the image's user, selectors that keep two installs
apart, no replica count beside the autoscaler, and an image named by digest.
The schemas themselves are checked by validate_manifests.sh.

    check_manifests.py [DIR]          check DIR (default: deploy/k8s)
    check_manifests.py --self-test    also prove that each check fires, by
                                      breaking the manifests one way at a time

Exits 0 when every check holds, 1 otherwise, 77 (skipped) without PyYAML
(python3-yaml).
"""

import copy
import pathlib
import re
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


def load(directory):
    """Returns {file name: [documents]} for every YAML file in `directory`."""
    files = {}
    for path in sorted(directory.glob("*.yaml")):
        with path.open(encoding="utf-8") as stream:
            files[path.name] = [d for d in yaml.safe_load_all(stream) if d is not None]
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
    objects = {doc.get("kind"): doc for docs in files.values() for doc in docs}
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

    if "replicas" in spec:
        bad("Deployment sets replicas beside the autoscaler: every apply resets the scale")
    target = objects["HorizontalPodAutoscaler"].get("spec", {}).get("scaleTargetRef") or {}
    if (target.get("kind"), target.get("name")) != ("Deployment", deployment["metadata"]["name"]):
        bad("HorizontalPodAutoscaler does not scale the Deployment")

    images = objects["Kustomization"].get("images") or []
    wanted = [i for i in images if i.get("name") == container.get("image")]
    if len(wanted) != 1 or not re.fullmatch(r"sha256:[0-9a-f]{64}", str(wanted[0].get("digest"))):
        bad(f"kustomization does not name image {container.get('image')!r} by digest")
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
    print(f"{directory}: {sum(len(d) for d in files.values())} documents agree with the server")
    if "--self-test" in argv and not self_test(files):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
