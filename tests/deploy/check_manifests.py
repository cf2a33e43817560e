#!/usr/bin/env python3
"""Checks the Kubernetes manifests of deploy/k8s for the faults that break a
rollout without any error from the API server: selectors that match no pod,
probes or Service ports that miss the server's port, a missing or weakened
security context, an autoscaler or disruption budget aimed at nothing.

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
    print("skipped: PyYAML is not installed (package python3-yaml)")
    sys.exit(77)

REPO = pathlib.Path(__file__).resolve().parents[2]
SERVER_PORT = 8080
PROBE_PATH = "/hello"
KINDS = {
    "Deployment": "apps/v1",
    "Service": "v1",
    "HorizontalPodAutoscaler": "autoscaling/v2",
    "PodDisruptionBudget": "policy/v1",
}


def load(directory):
    """Returns {file name: [documents]} for every YAML file in `directory`."""
    files = {}
    for path in sorted(directory.glob("*.yaml")) + sorted(directory.glob("*.yml")):
        with path.open(encoding="utf-8") as stream:
            files[path.name] = [d for d in yaml.safe_load_all(stream) if d is not None]
    return files


def quantity(text, kind):
    """A resource quantity as a number: CPU in cores, memory in bytes."""
    text = str(text)
    if kind == "cpu":
        if text.endswith("m"):
            return float(text[:-1]) / 1000
        return float(text)
    units = {"Ki": 2**10, "Mi": 2**20, "Gi": 2**30, "Ti": 2**40,
             "k": 10**3, "M": 10**6, "G": 10**9, "T": 10**12}
    match = re.fullmatch(r"([0-9.]+)([A-Za-z]*)", text)
    if not match or (match.group(2) and match.group(2) not in units):
        raise ValueError(f"bad quantity {text!r}")
    return float(match.group(1)) * units.get(match.group(2), 1)


def selects(selector, labels):
    """Whether a label selector picks pods carrying `labels`."""
    if not isinstance(selector, dict):
        return False
    if selector.get("matchExpressions"):
        return False  # not used here; refuse rather than guess
    wanted = selector.get("matchLabels") or {}
    return bool(wanted) and all(labels.get(k) == v for k, v in wanted.items())


def flag_value(argv, name):
    """The value the server's command line gives flag `name`, or None."""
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

    kustomization = files.get("kustomization.yaml")
    if not kustomization or kustomization[0].get("kind") != "Kustomization":
        bad("kustomization.yaml: missing or not a Kustomization")
        listed = []
    else:
        listed = kustomization[0].get("resources") or []
        others = sorted(name for name in files if name != "kustomization.yaml")
        if sorted(listed) != others:
            bad(f"kustomization resources {sorted(listed)} differ from the files {others}")

    objects = {}
    for name in listed:
        for doc in files.get(name, []):
            kind = doc.get("kind")
            if kind not in KINDS:
                bad(f"{name}: unexpected kind {kind}")
                continue
            if kind in objects:
                bad(f"{name}: a second {kind}")
                continue
            if doc.get("apiVersion") != KINDS[kind]:
                bad(f"{name}: {kind} apiVersion {doc.get('apiVersion')}, want {KINDS[kind]}")
            objects[kind] = doc
    for kind in KINDS:
        if kind not in objects:
            bad(f"no {kind}")
    if problems:
        return problems

    namespaces = {o.get("metadata", {}).get("namespace") for o in objects.values()}
    if len(namespaces) != 1:
        bad(f"objects in several namespaces: {sorted(map(str, namespaces))}")

    deployment = objects["Deployment"]
    spec = deployment.get("spec", {})
    template = spec.get("template", {})
    pod_labels = template.get("metadata", {}).get("labels") or {}
    pod = template.get("spec", {})
    if not selects(spec.get("selector"), pod_labels):
        bad("Deployment selector does not match its pod labels")

    containers = pod.get("containers") or []
    if len(containers) != 1:
        bad(f"Deployment has {len(containers)} containers, want 1")
        return problems
    container = containers[0]

    ports = container.get("ports") or []
    named = {p.get("name"): p.get("containerPort") for p in ports if p.get("name")}
    if [p.get("containerPort") for p in ports] != [SERVER_PORT]:
        bad(f"containerPort {[p.get('containerPort') for p in ports]}, want [{SERVER_PORT}]")
    if any(p.get("protocol", "TCP") != "TCP" for p in ports):
        bad("container port protocol is not TCP")

    def resolve(port):
        return named.get(port) if isinstance(port, str) else port

    argv = (container.get("command") or []) + (container.get("args") or [])
    if argv and flag_value(argv, "p") != str(SERVER_PORT):
        bad(f"server started with -p {flag_value(argv, 'p')}, want {SERVER_PORT}")
    if argv and flag_value(argv, "h") not in ("", "0.0.0.0", "[::]"):
        bad(f"server started with -h {flag_value(argv, 'h')!r}: not reachable from outside the pod")

    for probe_name in ("readinessProbe", "livenessProbe"):
        probe = container.get(probe_name) or {}
        get = probe.get("httpGet") or {}
        if get.get("path") != PROBE_PATH or resolve(get.get("port")) != SERVER_PORT:
            bad(f"{probe_name} is not an httpGet of {PROBE_PATH} on port {SERVER_PORT}")

    resources = container.get("resources") or {}
    for resource in ("cpu", "memory"):
        request = (resources.get("requests") or {}).get(resource)
        limit = (resources.get("limits") or {}).get(resource)
        if request is None or limit is None:
            bad(f"{resource} request or limit missing")
            continue
        try:
            if quantity(request, resource) > quantity(limit, resource):
                bad(f"{resource} request {request} exceeds its limit {limit}")
        except ValueError as error:
            bad(f"{resource}: {error}")

    pod_security = pod.get("securityContext") or {}
    security = container.get("securityContext") or {}

    def effective(key):
        return security.get(key, pod_security.get(key))

    if effective("runAsNonRoot") is not True:
        bad("runAsNonRoot is not true")
    if effective("runAsUser") != 65532:
        bad(f"runAsUser {effective('runAsUser')}, want 65532 (the image's user)")
    if security.get("readOnlyRootFilesystem") is not True:
        bad("readOnlyRootFilesystem is not true")
    if security.get("allowPrivilegeEscalation") is not False:
        bad("allowPrivilegeEscalation is not false")
    if security.get("privileged"):
        bad("container is privileged")
    capabilities = security.get("capabilities") or {}
    if "ALL" not in (capabilities.get("drop") or []) or capabilities.get("add"):
        bad("capabilities do not drop ALL (or add some back)")
    if (effective("seccompProfile") or {}).get("type") != "RuntimeDefault":
        bad("seccompProfile is not RuntimeDefault")

    spread = pod.get("topologySpreadConstraints") or []
    anti = ((pod.get("affinity") or {}).get("podAntiAffinity") or {})
    anti_terms = [t.get("podAffinityTerm", t) for key in anti for t in anti[key]]
    spread_selectors = [c.get("labelSelector") for c in spread] + \
                       [t.get("labelSelector") for t in anti_terms]
    if not spread_selectors:
        bad("replicas are not spread: no topology spread or pod anti-affinity")
    elif not all(selects(s, pod_labels) for s in spread_selectors):
        bad("a spread or anti-affinity selector does not match the pod labels")

    service = objects["Service"]
    service_spec = service.get("spec", {})
    if service_spec.get("type", "ClusterIP") != "ClusterIP":
        bad(f"Service type {service_spec.get('type')}, want ClusterIP")
    if not selects({"matchLabels": service_spec.get("selector") or {}}, pod_labels):
        bad("Service selector does not match the pod labels")
    service_ports = service_spec.get("ports") or []
    if [(p.get("port"), resolve(p.get("targetPort", p.get("port")))) for p in service_ports] \
            != [(80, SERVER_PORT)]:
        bad(f"Service ports are not 80 -> {SERVER_PORT}")

    hpa = objects["HorizontalPodAutoscaler"]
    hpa_spec = hpa.get("spec", {})
    target = hpa_spec.get("scaleTargetRef") or {}
    if (target.get("apiVersion"), target.get("kind"), target.get("name")) != \
            ("apps/v1", "Deployment", deployment.get("metadata", {}).get("name")):
        bad("HorizontalPodAutoscaler does not target the Deployment")
    low, high = hpa_spec.get("minReplicas", 1), hpa_spec.get("maxReplicas")
    if (low, high) != (3, 20):
        bad(f"autoscaler range {low}..{high}, want 3..20")
    if not (low <= spec.get("replicas", 1) <= (high or 0)):
        bad(f"Deployment replicas {spec.get('replicas', 1)} outside the autoscaler range")
    cpu_targets = [m["resource"]["target"] for m in hpa_spec.get("metrics") or []
                   if m.get("type") == "Resource"
                   and (m.get("resource") or {}).get("name") == "cpu"]
    if [(t.get("type"), t.get("averageUtilization")) for t in cpu_targets] != [("Utilization", 70)]:
        bad("autoscaler does not scale on 70% CPU utilisation")

    pdb = objects["PodDisruptionBudget"]
    pdb_spec = pdb.get("spec", {})
    if not selects(pdb_spec.get("selector"), pod_labels):
        bad("PodDisruptionBudget selector does not match the pod labels")
    budgets = [key for key in ("minAvailable", "maxUnavailable") if key in pdb_spec]
    if len(budgets) != 1:
        bad("PodDisruptionBudget needs exactly one of minAvailable and maxUnavailable")
    elif budgets == ["minAvailable"] and isinstance(pdb_spec["minAvailable"], int) \
            and pdb_spec["minAvailable"] >= low:
        bad("PodDisruptionBudget minAvailable leaves no pod to evict at the minimum scale")
    elif budgets == ["maxUnavailable"] and pdb_spec["maxUnavailable"] in (0, "0%"):
        bad("PodDisruptionBudget maxUnavailable 0 blocks every drain")

    images = kustomization[0].get("images") or []
    image_name = str(container.get("image", "")).rsplit(":", 1)[0]
    if images and image_name not in [i.get("name") for i in images]:
        bad(f"kustomization images do not name the container image {image_name}")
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


# Each mutation breaks the manifests in one way that a cluster would accept;
# the check must report it with the given words.
MUTATIONS = [
    ("pod labels renamed",
     setter(deployment_of, ["spec", "template", "metadata", "labels"], {"app": "other"}),
     "Deployment selector does not match"),
    ("service selects another app",
     setter(doc("service.yaml"), ["spec", "selector"], {"app.kubernetes.io/name": "x"}),
     "Service selector"),
    ("service targets the wrong port",
     setter(doc("service.yaml"), ["spec", "ports", 0, "targetPort"], 80),
     "Service ports"),
    ("service targets an unknown port name",
     setter(doc("service.yaml"), ["spec", "ports", 0, "targetPort"], "web"),
     "Service ports"),
    ("container port moved",
     setter(container_of, ["ports", 0, "containerPort"], 9090),
     "containerPort"),
    ("server started on another port",
     setter(container_of, ["command"], ["/tallycard", "-h=", "-p", "9090"]),
     "server started with -p"),
    ("server started on loopback only",
     setter(container_of, ["command"], ["/tallycard", "-p", "8080"]),
     "not reachable"),
    ("readiness probe on the page",
     setter(container_of, ["readinessProbe", "httpGet", "path"], "/"),
     "readinessProbe"),
    ("liveness probe on another port",
     setter(container_of, ["livenessProbe", "httpGet", "port"], 80),
     "livenessProbe"),
    ("liveness probe missing",
     setter(container_of, ["livenessProbe"], None),
     "livenessProbe"),
    ("memory limit missing",
     setter(container_of, ["resources", "limits", "memory"], None),
     "memory request or limit missing"),
    ("cpu request above its limit",
     setter(container_of, ["resources", "requests", "cpu"], "2"),
     "cpu request 2 exceeds"),
    ("root filesystem writable",
     setter(container_of, ["securityContext", "readOnlyRootFilesystem"], False),
     "readOnlyRootFilesystem"),
    ("privilege escalation allowed",
     setter(container_of, ["securityContext", "allowPrivilegeEscalation"], None),
     "allowPrivilegeEscalation"),
    ("a capability added back",
     setter(container_of, ["securityContext", "capabilities", "add"], ["NET_ADMIN"]),
     "capabilities"),
    ("container runs as root",
     setter(container_of, ["securityContext", "runAsUser"], 0),
     "runAsUser"),
    ("seccomp unconfined in the container",
     setter(container_of, ["securityContext", "seccompProfile"], {"type": "Unconfined"}),
     "seccompProfile"),
    ("no spreading",
     setter(deployment_of, ["spec", "template", "spec", "topologySpreadConstraints"], None),
     "not spread"),
    ("spread counts other pods",
     setter(deployment_of, ["spec", "template", "spec", "topologySpreadConstraints", 0,
                            "labelSelector"], {"matchLabels": {"app": "x"}}),
     "spread or anti-affinity selector"),
    ("autoscaler aims at a StatefulSet",
     setter(doc("hpa.yaml"), ["spec", "scaleTargetRef", "kind"], "StatefulSet"),
     "does not target the Deployment"),
    ("autoscaler aims at another name",
     setter(doc("hpa.yaml"), ["spec", "scaleTargetRef", "name"], "tallycard-old"),
     "does not target the Deployment"),
    ("autoscaler range changed",
     setter(doc("hpa.yaml"), ["spec", "minReplicas"], 1),
     "autoscaler range"),
    ("autoscaler on memory",
     setter(doc("hpa.yaml"), ["spec", "metrics", 0, "resource", "name"], "memory"),
     "70% CPU"),
    ("budget selects nothing",
     setter(doc("pdb.yaml"), ["spec", "selector", "matchLabels"], {"app": "x"}),
     "PodDisruptionBudget selector"),
    ("budget blocks drains",
     setter(doc("pdb.yaml"), ["spec", "maxUnavailable"], 0),
     "blocks every drain"),
    ("budget too tight for the minimum scale",
     lambda files: files["pdb.yaml"][0].update(
         {"spec": {"minAvailable": 3,
                   "selector": files["pdb.yaml"][0]["spec"]["selector"]}}),
     "no pod to evict"),
    ("manifest not listed in the kustomization",
     lambda files: files["kustomization.yaml"][0]["resources"].remove("pdb.yaml"),
     "differ from the files"),
    ("HPA of an older API",
     setter(doc("hpa.yaml"), ["apiVersion"], "autoscaling/v1"),
     "want autoscaling/v2"),
    ("service in another namespace",
     setter(doc("service.yaml"), ["metadata", "namespace"], "other"),
     "several namespaces"),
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
    print(f"{directory}: {sum(len(d) for d in files.values())} documents ok")
    if "--self-test" in argv and not self_test(files):
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
