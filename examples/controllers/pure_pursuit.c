/*
 * A pure-pursuit controller in C, speaking the tarsk controller protocol.
 *
 * It drives the track named in the hello: it steers towards the centre-line
 * point one look-ahead distance ahead of the car's progress (the classic
 * pure-pursuit law, steer = atan(2 L sin(alpha) / d) for wheelbase L, the
 * bearing alpha of the target in the car's frame and its distance d) and
 * holds a speed limited by the sharpest curvature over the next metres
 * (v = sqrt(a_lat / |kappa|)).
 *
 *     cc -std=c99 -O2 -I clients/c examples/controllers/pure_pursuit.c -lm -o pure_pursuit
 *
 * Arguments (all optional): lookahead [m], v_max [m/s], a_lat [m/s^2].
 */
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "tarsk_controller.h"

typedef struct {
  int n;
  const double *xy;  /* the hello's track: x, y, w_right, w_left per point */
  double *s;         /* progress of each point [m] */
  double *kappa;     /* curvature at each point [1/m] */
  double length;
  int hint;          /* the nearest point at the last step */
} path;

static double px(const path *p, int i) { return p->xy[4 * (((i % p->n) + p->n) % p->n)]; }
static double py(const path *p, int i) { return p->xy[4 * (((i % p->n) + p->n) % p->n) + 1]; }

/* Curvature of the circle through three neighbouring points (signed, left positive). */
static double three_point_curvature(const path *p, int i) {
  double ax = px(p, i - 1), ay = py(p, i - 1), bx = px(p, i), by = py(p, i);
  double cx = px(p, i + 1), cy = py(p, i + 1);
  double cross = (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
  double ab = hypot(bx - ax, by - ay), bc = hypot(cx - bx, cy - by), ca = hypot(ax - cx, ay - cy);
  double denom = ab * bc * ca;
  return denom > 0.0 ? 2.0 * cross / denom : 0.0;
}

static int path_init(path *p, const tarsk_hello *h) {
  int i;
  p->n = (int)h->n_points;
  p->xy = h->track;
  p->hint = -1;
  p->s = (double *)malloc(sizeof(double) * (size_t)p->n);
  p->kappa = (double *)malloc(sizeof(double) * (size_t)p->n);
  if (p->n < 3 || !p->s || !p->kappa) return -1;
  p->s[0] = 0.0;
  for (i = 1; i < p->n; ++i)
    p->s[i] = p->s[i - 1] + hypot(px(p, i) - px(p, i - 1), py(p, i) - py(p, i - 1));
  p->length = p->s[p->n - 1] + hypot(px(p, 0) - px(p, p->n - 1), py(p, 0) - py(p, p->n - 1));
  for (i = 0; i < p->n; ++i) p->kappa[i] = three_point_curvature(p, i);
  return 0;
}

/* The nearest centre-line point: searched around the last one, or everywhere at first. */
static int nearest(path *p, double x, double y) {
  int best = 0, i, lo = 0, hi = p->n;
  double best_d = INFINITY;
  if (p->hint >= 0) {
    lo = p->hint - 20;
    hi = p->hint + 21;
  }
  for (i = lo; i < hi; ++i) {
    double d = hypot(px(p, i) - x, py(p, i) - y);
    if (d < best_d) {
      best_d = d;
      best = ((i % p->n) + p->n) % p->n;
    }
  }
  p->hint = best;
  return best;
}

/* The first point at least `ahead` metres of progress past point i. */
static int point_ahead(const path *p, int i, double ahead) {
  double travelled = 0.0;
  int j = i;
  while (travelled < ahead) {
    int next = (j + 1) % p->n;
    travelled += hypot(px(p, next) - px(p, j), py(p, next) - py(p, j));
    j = next;
    if (j == i) break;
  }
  return j;
}

int main(int argc, char **argv) {
  double lookahead = argc > 1 ? atof(argv[1]) : 2.0;
  double v_max = argc > 2 ? atof(argv[2]) : 5.0;
  double a_lat = argc > 3 ? atof(argv[3]) : 4.0;
  double speed_gain = 3.0, wheelbase;
  tarsk_controller c;
  path p;
  int r;
  if (tarsk_open(&c) != 0) {
    fprintf(stderr, "pure_pursuit: %s\n", c.error);
    return 1;
  }
  if (path_init(&p, &c.hello) != 0) {
    fprintf(stderr, "pure_pursuit: the hello names no track to drive\n");
    return 1;
  }
  wheelbase = tarsk_param_value(&c.hello, "chassis.lf", 0.16) +
              tarsk_param_value(&c.hello, "chassis.lr", 0.16);
  fprintf(stderr, "pure_pursuit: %s on %s (%.1f m)\n", c.hello.name, c.hello.track_name, p.length);
  while ((r = tarsk_next(&c)) == 1) {
    const double *s = c.step.state;
    double x = s[TARSK_POS_X], y = s[TARSK_POS_Y], yaw = s[TARSK_YAW], vx = s[TARSK_VX];
    int i = nearest(&p, x, y);
    int target = point_ahead(&p, i, lookahead);
    double dx = px(&p, target) - x, dy = py(&p, target) - y;
    double alpha = atan2(dy, dx) - yaw;
    double steer = atan2(2.0 * wheelbase * sin(alpha), hypot(dx, dy));
    double kappa = 0.0, v_target;
    int j = i, end = point_ahead(&p, i, 3.0);
    for (;;) {
      if (fabs(p.kappa[j]) > kappa) kappa = fabs(p.kappa[j]);
      if (j == end) break;
      j = (j + 1) % p.n;
    }
    v_target = sqrt(a_lat / (kappa > 1e-6 ? kappa : 1e-6));
    if (v_target > v_max) v_target = v_max;
    if (tarsk_reply(&c, steer, speed_gain * (v_target - vx)) != 0) break;
  }
  if (r < 0) fprintf(stderr, "pure_pursuit: %s\n", c.error);
  else if (c.ended) fprintf(stderr, "pure_pursuit: goodbye after %u laps\n", c.goodbye.laps);
  free(p.s);
  free(p.kappa);
  tarsk_close(&c);
  return r < 0 ? 1 : 0;
}
